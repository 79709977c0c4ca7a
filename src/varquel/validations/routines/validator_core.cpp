// The routine object: one fitted model's outputs, its feature table, the
// validation thresholds and the report switches, with one getter for each
// measure, check and chart and the three report entry points.
//
// Getters look every function up in this module's namespace when they run
// and read the routine's fields at that moment, so rebinding a name here or
// assigning a field on the object takes effect at the next call. A getter
// never raises an ordinary error: it prints a line for each of its inputs
// that it finds missing and gives back None.
#include <chi_square_inputs.hpp>
#include <plain_values.hpp>
#include <routine_support.hpp>
#include <vq.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

vq::Namespace ns;

const char* const MODULE = "varquel.validations.routines.validator_core";

const char* const INIT_DOC =
    "\n"
    "        Initialize the object with values required for functions\n"
    "\n"
    "        :param predicted: DataSeries - Binary Values that are predicted by the model\n"
    "        :param predicted_probability: DataSeries - Probability of a class predicted by model\n"
    "        :param two_class_probability: DataSeries - Probability of the two class predicted by "
    "model\n"
    "        :param actual: DataSeries - Ground truth value for the data\n"
    "        :param weight: Array - Weight of the model trained\n"
    "        :param data: DataFrame -Data i.e features that are used for training\n"
    "        :param sample1: Data series\n"
    "        :param sample2: Data series\n"
    "        :param cluster_centroids: DataSeries - Cluster labels predicted by the clustering "
    "model\n"
    "        :param detect_type: String - (auto-x/datatype  x indicates the unique number to have "
    "for a categorical column)\n"
    "        :param cluster_k_values: List - list of k values chosen for clustering\n"
    "        :param cluster_k_iteration: List - list of error value for each k values\n"
    "        :param cluster_train: Boolean - (True/False) Whether the model should be trained or "
    "not for elbow plot\n"
    "        :param markdown_report: Boolean - (True/False) Whether the report is stored and "
    "displayed in markdown or not\n"
    "        :param print_report: Boolean - (True/False) Whether the report should be printed "
    "using default print statements\n"
    "        ";

// ------------------------------------------------------- the row fields
//
// The model's outputs (and the cluster labels) pair with the rows of `data`.
// The routine's attributes are the caller's (its __dict__ holds exactly its
// fields), so the row labels each was given with are kept apart: one record
// per routine, keyed by its identity and dropped when the routine goes, as
// the getters' failure causes are, and carried by its copies (__getstate__,
// rows::carried; rebound to the copy's own fields, rows::rebind). The record
// holds no values: per field the object stored and the labels of its rows. A getter reads a field that is still that object, as it is at
// the call, on those labels, and a field assigned since exactly as assigned.
namespace rows {

const char* const KEY = "varquel.routine_rows";
const char* const DATA = "data";  // the labels data had at construction

// Kept beside the routine (routine::kept_beside): DATA maps to those labels
// and each row field to (the stored object, the labels of its rows or None,
// whether it is read by position against data, whether it was given on
// data's labels in another order).

// The row labels of a series or frame, None for anything else.
py::object labels_of(py::handle values) {
    if (!plain::is_labelled(values)) return py::none();
    return values.attr("index");
}

// Whether `given` pairs with data by its labels: a series or frame on the
// table's labels (in any order; an uncertain order is said by the getters),
// or beside no table, whose labels then meet a table assigned later.
bool by_label(py::handle given, plain::RowLabels labels) {
    return plain::is_labelled(given) && labels != plain::RowLabels::other;
}

// One of the three outputs that are stored as arrays: the array (in the
// table's order where its labels are the table's in another order) goes on
// the routine, the labels of its rows into the record: the table's where it
// was put in the table's order, its own otherwise.
py::object copied(py::dict& record, const char* name, py::object given, py::handle data) {
    const plain::RowLabels labels = plain::row_labels(given, data);
    const bool reordered = labels == plain::RowLabels::reordered;
    py::object ordered =
        reordered ? given.attr("reindex")(py::arg("index") = data.attr("index")) : given;
    py::object stored = plain::values(ns("np").attr("array")(ordered));
    py::object kept = reordered ? data.attr("index") : labels_of(given);
    record[name] = py::make_tuple(stored, kept, py::bool_(!by_label(given, labels)),
                                  py::bool_(reordered));
    return stored;
}

// One of the two outputs stored as given: a series or frame carries its own
// labels.
void held(py::dict& record, const char* name, py::object given, py::handle data) {
    const bool positional = !by_label(given, plain::row_labels(given, data));
    record[name] = py::make_tuple(given, py::none(), py::bool_(positional), py::bool_(false));
}

// Never raises: a routine that cannot be weakly referenced keeps no record,
// and its fields are read as assigned.
void keep(py::handle routine, py::handle record) {
    vq::guarded([&] {
        py::object kept = routine::kept_beside(routine, KEY, true);
        kept.attr("clear")();
        kept.attr("update")(record);
    });
}

py::object record_of(py::handle routine) { return routine::kept_beside(routine, KEY, false); }

// The row fields, in the order they rank when labelled ones are paired with
// each other (plain::paired_by_label_sets).
const std::vector<const char*>& row_fields() {
    static const std::vector<const char*> names{"predicted", "actual", "predicted_probability",
                                                "two_class_probability", "cluster_centroids"};
    return names;
}

bool is_row_field(const std::string& name) {
    for (const char* f : row_fields()) {
        if (name == f) return true;
    }
    return false;
}

bool is_array_field(const std::string& name) {
    return name == "predicted" || name == "actual" || name == "predicted_probability";
}

// Whether two sequences of row labels, some held more than once, hold each
// label as many times. A sum of the labels' hashes, which no order changes,
// tells most other sequences apart at a quarter of the cost of counting
// them (a getter runs this at every call beside such a data); labels that
// cannot be hashed so are counted.
bool same_label_counts(py::handle now, py::handle built) {
    bool differ = false;
    vq::guarded([&] {
        py::object hash = py::module_::import("pandas").attr("util").attr("hash_pandas_object");
        auto total = [&](py::handle labels) {
            return hash(labels, py::arg("index") = false).attr("to_numpy")().attr("sum")();
        };
        differ = !vq::eq(total(now), total(built));
    });
    return !differ && plain::same_repeated_labels(now, built);
}

// A field read by position in the order `data` had at construction, while
// data now holds the same rows in another order: whether the values follow
// their rows or the new order cannot be known. The labels data had are kept
// as a sequence, so a new order is seen whether its labels are each held
// once or some of them more than once (a bootstrap table, a pd.concat of
// parts labelled alike): the same labels, as many times each, in another
// sequence. Of the fixes, assigning this field alone again in data's order
// would leave it read by position beside a target that kept its labels (a
// Series): the labels of its rows work alone, a new order only for every row
// field at once. Where labels repeat, labels given to the field would not
// tell its rows apart either (they are refused as such): data put back in
// the order it had, or every row field again in data's order.
//
// How data's rows stand to those it had is judged once per getter call, for
// all the fields the call reads (DataOrder).
struct DataOrder {
    enum State { unknown, kept, reordered, reordered_repeated };
    State state = unknown;
};

DataOrder::State data_order(py::handle built, py::handle data) {
    if (built.is_none()) return DataOrder::kept;
    py::object now = labels_of(data);
    if (now.is_none() || vq::truth(now.attr("equals")(built))) return DataOrder::kept;
    if (py::len(now) != py::len(built)) return DataOrder::kept;
    if (!vq::truth(now.attr("is_unique"))) {
        return same_label_counts(now, built) ? DataOrder::reordered_repeated : DataOrder::kept;
    }
    return vq::truth(now.attr("isin")(built).attr("all")()) ? DataOrder::reordered
                                                           : DataOrder::kept;
}

void require_data_order(py::handle built, py::handle data, DataOrder& order,
                        const std::string& who, const char* name, py::handle value) {
    if (order.state == DataOrder::unknown) order.state = data_order(built, data);
    if (order.state == DataOrder::reordered_repeated) {
        throw py::value_error(
            vq::format("{0}: {1} has no row labels and is read in the order data had when the "
                       "routine was built, but data now holds those rows in another order, some "
                       "of its row labels more than once: a label held twice does not tell its "
                       "rows apart, so labels given to {1} would not pair it either. Put data "
                       "back in the order it had (assign again the table the routine was built "
                       "with), or assign every row field again in data's order, the target "
                       "included.",
                       who, name)
                .cast<std::string>());
    }
    if (order.state != DataOrder::reordered) return;
    throw py::value_error(
        vq::format("{0}: {1} has no row labels and is read in the order data had when the "
                   "routine was built, but data now holds those rows in another order. Give {1} "
                   "the labels of the rows X it was computed on, {2}, or assign every row field "
                   "again in data's order, the target included.",
                   who, name, plain::labelling_fix(name, value))
            .cast<std::string>());
}

// The stored array `value` on the labels of its rows, without copying it:
// a series, or a frame for a prediction of more columns. The array itself
// where its rows are no longer as many as the labels.
py::object on_labels(py::handle value, py::handle labels) {
    py::object pd = py::module_::import("pandas");
    if (plain::length_of(value) != py::len(labels)) return py::reinterpret_borrow<py::object>(value);
    const bool flat = ns("np").attr("ndim")(value).cast<int>() == 1;
    return pd.attr(flat ? "Series" : "DataFrame")(value, py::arg("index") = labels,
                                                  py::arg("copy") = false);
}

struct Read {
    py::object value;
    bool as_array = false;   // a stored array read on its labels: an array again once paired
    bool reordered = false;  // put in data's order by the constructor
};

// A field as the getters read it: the object stored at construction on the
// labels of its rows, its values as they are now; anything assigned since as
// it is.
Read read(py::handle self, const char* name, py::handle record, py::handle data,
          DataOrder& order, const std::string& who) {
    py::object value = py::getattr(self, name);
    const bool array = is_array_field(name);
    if (!record.is_none() && record.contains(name)) {
        py::tuple entry = record[py::str(name)];
        py::object stored = entry[0], labels = entry[1];
        if (stored.is(value)) {
            if (vq::truth(entry[2])) {
                require_data_order(record[py::str(DATA)], data, order, who, name, value);
            }
            const bool reordered = vq::truth(entry[3]);
            if (array && !labels.is_none()) return {on_labels(value, labels), true, reordered};
            return {value, false, reordered};
        }
    }
    return {array ? plain::values(value) : value};
}

// What a copy of the routine carries of its record: the labels data had,
// and for each entry that still describes its field (the field, looked up
// as an attribute, is the object stored) all the entry holds but that
// object: the labels of its rows and its two flags. The object is the
// field itself, which the state carries once; a copier need not keep two
// references to one array one object (joblib writes each array on its own).
// An entry whose field was assigned since is left out: the copy reads that
// field as assigned, as the original does.
py::dict carried(py::handle self) {
    py::dict out;
    py::object record = record_of(self);
    if (record.is_none()) return out;
    for (auto item : py::dict(record)) {
        py::str name = py::str(item.first);
        if (std::string(name) == DATA) {
            out[name] = item.second;
            continue;
        }
        py::tuple entry = py::reinterpret_borrow<py::tuple>(item.second);
        if (!py::hasattr(self, name)) continue;
        py::object stored = entry[0];
        if (!stored.is(py::getattr(self, name))) continue;
        out[name] = py::make_tuple(entry[1], entry[2], entry[3]);
    }
    return out;
}

// The record of a routine restored from a state: each carried entry
// (labels, read by position, put in data's order) describes the field as
// restored. A new record, built of new entries: copy.copy hands over the
// original's own objects, which stay as they are.
void rebind(py::handle self, py::handle carried_rows) {
    py::dict record;
    py::dict entries = py::reinterpret_borrow<py::object>(carried_rows);
    for (auto item : entries) {
        py::str name = py::str(item.first);
        if (std::string(name) == DATA) {
            record[name] = item.second;
            continue;
        }
        if (!is_row_field(std::string(name)) || !py::hasattr(self, name)) continue;
        py::tuple entry = py::reinterpret_borrow<py::object>(item.second);
        record[name] = py::make_tuple(py::getattr(self, name), entry[0], entry[1], entry[2]);
    }
    keep(self, record);
}

}  // namespace rows

// ------------------------------------------------------------ the object

void init(py::object self, py::object predicted, py::object actual, py::object weight,
          py::object data, py::object predicted_probability, py::object two_class_probability,
          py::object sample1, py::object sample2, py::object cluster_centroids,
          py::object correlation_threshold, py::object probability_threshold,
          py::object vif_factor, py::object detect_type, py::object cluster_k_values,
          py::object cluster_k_iteration, py::object cluster_train, py::object markdown_report,
          py::object print_report) {
    // the three model outputs are copied so later changes by the caller stay
    // out; a nullable or mixed column is held as its plain values, and a
    // target or prediction held as n x 1 (a one-column frame, an n x 1 array,
    // what a model fitted on such a frame predicts) as that column: against
    // a column, an n x 1 array broadcasts to n x n. A prediction of more
    // columns is kept as given, for the measures to judge.
    // A series on the table's row labels in another order is copied in the
    // table's order; the row labels each output came with are kept beside
    // the routine (rows::keep), for the getters to pair them by.
    py::dict record;
    record[py::str(rows::DATA)] = rows::labels_of(data);
    self.attr("predicted") = rows::copied(record, "predicted", plain::one_column(predicted), data);
    self.attr("predicted_probability") =
        rows::copied(record, "predicted_probability", predicted_probability, data);
    self.attr("two_class_probability") = two_class_probability;
    rows::held(record, "two_class_probability", two_class_probability, data);
    self.attr("actual") =
        rows::copied(record, "actual", plain::target_column(actual, "actual"), data);
    self.attr("weight") = weight;
    self.attr("data") = data;
    self.attr("sample1") = sample1;
    self.attr("sample2") = sample2;
    self.attr("cluster_centroids") = cluster_centroids;
    rows::held(record, "cluster_centroids", cluster_centroids, data);
    rows::keep(self, record);
    self.attr("cluster_k_values") = cluster_k_values;
    self.attr("cluster_train") = cluster_train;
    self.attr("cluster_k_iteration") = cluster_k_iteration;

    py::object features = py::none();
    bool counted = vq::guarded([&] {
        py::object columns = data.attr("shape")[py::int_(1)];
        if (vq::truth(vq::compare(columns, py::int_(0), Py_GT))) features = columns;
    });
    self.attr("no_of_features") = counted ? features : py::none();

    self.attr("correlation_threshold") = correlation_threshold;
    self.attr("probability_threshold") = probability_threshold;
    self.attr("vif_factor") = vif_factor;
    self.attr("detect_type") = detect_type;
    self.attr("markdown_report") = markdown_report;
    self.attr("print_report") = print_report;
}

// --------------------------------------------------------- the getters

// One tested input of a getter and the line printed when it is missing.
struct Check {
    const char* field;
    const char* line;
};

// Prints a missing-parameter line and adds it to `missing`, the lines a
// failed getter leaves as its cause.
void report_missing(const char* line, py::list& missing) {
    vq::print(py::str(line));
    missing.append(py::str(line));
}

// Whether `field` has zero rows; raises where its row count cannot be read.
// A list or tuple (assigned after construction) has no shape: as many rows
// as entries.
bool has_no_rows(py::handle self, const char* field) {
    py::object value = py::getattr(self, field);
    if (PyList_Check(value.ptr()) || PyTuple_Check(value.ptr())) return py::len(value) == 0;
    py::object rows = value.attr("shape")[py::int_(0)];
    return vq::eq(rows, py::int_(0));
}

// A field is missing when it has zero rows or, only where its row count
// cannot be read (or its line cannot be printed), when it equals None. The
// second stage is deliberately unguarded: an error there leaves the getter.
void test_input(py::handle self, const Check& check, py::list& missing) {
    bool staged = vq::guarded([&] {
        if (has_no_rows(self, check.field)) report_missing(check.line, missing);
    });
    if (staged) return;
    if (vq::eq(py::getattr(self, check.field), py::none())) report_missing(check.line, missing);
}

// The guarded part of a getter: the call whose result is handed back.
using Body = std::function<py::object(py::handle self)>;

// The guarded part of getter `name`: true with `result` set when it
// succeeded; false when it raised an ordinary error, whose cause is then
// kept for the reports (routine::remember_failure).
bool attempt(py::handle self, const char* name, const Body& body, py::object& result) {
    py::object cause = py::none();
    bool done = vq::guarded([&] { result = body(self); }, cause);
    routine::remember_failure(self, name, cause);
    return done;
}

// After a failure: when inputs were found missing, their lines are the
// cause the reports name, in place of the error a library raised on the
// missing value (which says nothing of the parameter to pass).
void name_missing(py::handle self, const char* name, const py::list& missing) {
    if (py::len(missing) == 0) return;
    routine::remember_failure(self, name, py::str("; ").attr("join")(missing));
}

// Runs the body; on an ordinary error reports the missing inputs and gives None.
py::object run_getter(py::handle self, const char* name, const Body& body,
                      const std::vector<Check>& checks) {
    py::object result;
    if (attempt(self, name, body, result)) return result;
    py::list missing;
    for (const Check& check : checks) test_input(self, check, missing);
    name_missing(self, name, missing);
    return py::none();
}

// A field as the functions read it: the feature table with its nullable
// columns as plain values; anything else as it is held (the row fields are
// read by read_fields).
py::object field(py::handle self, const char* name) {
    py::object value = py::getattr(self, name);
    if (std::string(name) == "data") return plain::table(value);
    return value;
}

// The fields of one getter call, in order. Its row fields pair with the rows
// of `data` as one call's row values do (plain::paired_rows): by label where
// every labelled one is on data's labels, by position where none is; where
// one is by label and another by position, where the order cannot be known,
// or where two on labels data does not carry are in different orders,
// nothing is computed (ValueError naming them). Without data the labelled
// row fields are paired with each other. Each call judges its fields by
// every row field of the routine, so that every getter pairs the same rows.
std::vector<py::object> read_fields(py::handle self, const std::vector<const char*>& names) {
    std::vector<py::object> out(names.size());
    bool any_row_field = false;
    for (size_t i = 0; i < names.size(); ++i) {
        if (rows::is_row_field(names[i])) {
            any_row_field = true;
        } else {
            out[i] = field(self, names[i]);
        }
    }
    if (!any_row_field) return out;
    py::object data = py::getattr(self, "data", py::none());
    const std::string who = py::str(py::type::of(self).attr("__name__"));
    py::object record = rows::record_of(self);
    auto wanted = [&](const char* row_field) {
        for (size_t i = 0; i < names.size(); ++i) {
            if (std::string(names[i]) == row_field) return static_cast<int>(i);
        }
        return -1;
    };
    // every row field, those of the call read as any getter reads them, the
    // others where they can be read at all
    std::vector<plain::RowValue> all;
    std::vector<size_t> read;
    std::vector<bool> as_array;
    rows::DataOrder order;  // judged once, for every field of the call
    for (const char* name : rows::row_fields()) {
        rows::Read r{py::none()};
        if (wanted(name) >= 0) {
            read.push_back(all.size());
            r = rows::read(self, name, record, data, order, who);
        } else {
            vq::guarded([&] { r = rows::read(self, name, record, data, order, who); });
        }
        all.push_back({name, r.value, r.reordered});
        as_array.push_back(r.as_array);
    }
    plain::paired_rows(all, read, data, who.c_str(), "data");
    for (size_t k : read) {
        py::object v = all[k].value;
        out[wanted(all[k].name)] = as_array[k] ? plain::values(ns("np").attr("asarray")(v)) : v;
    }
    return out;
}

// function(field, field, ...): the name first, then the fields in order.
Body forward(const char* function, std::vector<const char*> fields) {
    return [function, fields](py::handle self) -> py::object {
        py::object callee = ns(function);
        std::vector<py::object> read = read_fields(self, fields);
        py::tuple args(fields.size());
        for (size_t i = 0; i < fields.size(); ++i) args[i] = read[i];
        return callee(*args);
    };
}

// A measure that gives a number (NaN, or 0.0 with a warning) or a check that
// finds nothing on a field of 0 rows would be shown as a result: the body
// fails first when one of the tested `checks` has 0 rows, by the same test the
// failure path applies, so the field is reported missing as where the
// measure itself raises.
Body rows_required(Body body, std::vector<Check> checks) {
    return [body, checks](py::handle self) -> py::object {
        for (const Check& check : checks) {
            bool empty = false;
            vq::guarded([&] { empty = has_no_rows(self, check.field); });
            if (empty) throw py::value_error(std::string(check.field) + " has no rows");
        }
        return body(self);
    };
}

// Types the columns by detect_type, keeps the categorical names on the
// routine, then tests every pair of them.
py::object chi_square_body(py::handle self) {
    py::object data = field(self, "data");
    py::object detect_type = self.attr("detect_type");
    py::object typed;
    if (vq::eq(detect_type, py::str("datatype"))) {
        typed = ns("find_columns_type")(data);
    } else {
        py::object threshold = routine::typing_threshold(detect_type);
        typed = ns("find_columns_type")(data, threshold);
    }
    py::list pair = vq::unpack(typed, 2);
    py::setattr(self, "cat_columns", pair[0]);
    py::object chi_square = ns("chi_square");
    return chi_square(field(self, "data"), self.attr("cat_columns"));
}

// The target correlation. Its chi-square test refuses a column with a
// negative value (a standardised or centred two-valued column) in the
// library's bare words; that refusal is said naming the columns and the fix
// that fits the routine, as the enactments say it, with the library's error
// as its __cause__. Any other error passes as it was.
py::object target_correlation_body(py::handle self) {
    const std::vector<const char*> names{"data", "actual", "detect_type", "target_type",
                                         "probability_threshold", "correlation_threshold"};
    std::vector<py::object> read = read_fields(self, names);
    py::tuple args(names.size());
    for (size_t i = 0; i < names.size(); ++i) args[i] = read[i];
    try {
        return ns("correlation_with_target")(*args);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError)) throw;
        py::list negative = chi_square::negative_columns(read[0], read[2], read[3]);
        if (py::len(negative) == 0) throw;
        py::str cause = vq::describe(e);
        if (!vq::eq(chi_square::refusal(read[0], negative[0], read[1]), cause)) throw;
        const std::string who = py::str(py::type::of(self).attr("__name__"));
        py::str said = py::str(who + ": the target-correlation check refused data: ") +
                       chi_square::negative_values(
                           negative, read[2], cause, "data",
                           "and pass that table as data (with a weight fitted on it, where "
                           "the routine holds one)");
        vq::raise_from(e, PyExc_ValueError, said.cast<std::string>().c_str());
    }
}

// The F-test reports only a sample equal to None, and at most one of them.
py::object get_f_test(py::object self) {
    py::object result;
    if (attempt(self, "get_f_test", forward("f_test", {"sample1", "sample2"}), result)) {
        return result;
    }
    py::list missing;
    if (vq::eq(self.attr("sample1"), py::none())) {
        report_missing("F test -> Parameter Missing :Sample1 - data Series", missing);
    } else if (vq::eq(self.attr("sample2"), py::none())) {
        report_missing("F test -> Parameter Missing :Sample2 - data Series", missing);
    }
    name_missing(self, "get_f_test", missing);
    return py::none();
}

// The log loss and the pseudo R squares measure the probabilities when the
// routine holds them (an array of at least one dimension; the constructor
// stores an absent one as a 0-d array holding None); the log loss measures
// the hard labels, and the pseudo R squares the coefficients, only when it
// does not.
// One that cannot even be inspected counts as held: the call on it then
// fails and is reported like any other failure.
bool holds_probability(py::handle self) {
    bool held = true;
    vq::guarded([&] {
        py::object probability = py::getattr(self, "predicted_probability", py::none());
        held = !probability.is_none() &&
               vq::truth(vq::compare(ns("np").attr("ndim")(probability), py::int_(0), Py_GT));
    });
    return held;
}

// The elbow lists matter only when the chart plots them instead of training.
py::object get_elbow(py::object self) {
    py::object result;
    Body body = forward("elbow", {"data", "cluster_train", "cluster_k_values",
                                  "cluster_k_iteration"});
    if (attempt(self, "get_elbow", body, result)) return result;
    py::list missing;
    test_input(self, {"data", "Elbow Plot -> Parameter Missing : data - Data used for training"},
               missing);
    if (vq::eq(self.attr("cluster_train"), py::bool_(false))) {
        if (vq::eq(self.attr("cluster_k_values"), py::none())) {
            report_missing("Elbow Plot -> Parameter Missing : cluster_k_values - K values for "
                           "the model",
                           missing);
        }
        if (vq::eq(self.attr("cluster_k_iteration"), py::none())) {
            report_missing("Elbow Plot -> Parameter Missing : cluster_k_iteration - Respective "
                           "k iteration values",
                           missing);
        }
    }
    name_missing(self, "get_elbow", missing);
    return py::none();
}

// Texts shared by many lines.
#define MISSING " -> Parameter Missing : "
#define PREDICTION "prediction - Predicted data series by the model"
#define ACTUAL "actual - Ground truth for Prediction"
#define FEATURES "data - used as features for model"
#define WHOLE_DATA "data - Whole feature data used for the model"
#define CLUSTER_DATA "data - Dataframe used for clustering model"
#define CENTROIDS "cluster Centroids - Cluster labels predicted"
#define WEIGHT "weight - weight of the trained model"
#define TWO_CLASS "two_class_probability - Data frame that is the probability of two class"
#define PROBABILITY "predicted_probability - Data series that is the probability of class"

// One getter: its guarded call and the inputs it tests after a failure.
// get_f_test and get_elbow have failure paths of their own, and get_log_loss
// and the two pseudo R squares choose their inputs first (no body here).
struct Getter {
    const char* name;
    Body body;
    std::vector<Check> checks;
};

Check line(const char* field, const char* text) { return Check{field, text}; }

// A getter whose tested fields must have rows (rows_required).
Getter on_rows(const char* name, Body body, std::vector<Check> checks) {
    return Getter{name, rows_required(std::move(body), checks), checks};
}

std::vector<Check> predicted_actual(const char* pred_line, const char* actual_line) {
    return {line("predicted", pred_line), line("actual", actual_line)};
}

py::object get_log_loss(py::object self) {
    if (holds_probability(self)) {
        return run_getter(self, "get_log_loss",
                          forward("log_loss", {"predicted_probability", "actual"}),
                          {line("predicted_probability", "Log Loss" MISSING PROBABILITY),
                           line("actual", "Log Loss" MISSING ACTUAL)});
    }
    return run_getter(self, "get_log_loss", forward("log_loss", {"predicted", "actual"}),
                      predicted_actual("Log Loss" MISSING PREDICTION, "Log Loss" MISSING ACTUAL));
}

// The log-odds of the class-1 probabilities, as an n x 1 column, each
// probability first clipped into [1e-15, 1 - 1e-15] as the log loss clips
// it. They are read as the log loss reads them: a flat vector, a single
// column, or two columns of which the second is class 1. A value outside
// [0, 1], infinite or NaN is no probability: clipped, it would pass for a
// confident one, so it is refused (ValueError).
py::array_t<double> log_odds_column(py::handle probability, py::handle actual) {
    py::object p = ns("np").attr("asarray")(probability);
    const py::ssize_t ndim = p.attr("ndim").cast<py::ssize_t>();
    if (ndim == 2) {
        const py::ssize_t columns = p.attr("shape")[py::int_(1)].cast<py::ssize_t>();
        if (columns == 1 || columns == 2) {
            p = p[py::make_tuple(py::slice(py::none(), py::none(), py::none()), columns - 1)];
        }
    }
    auto values = vq::as_double_array(p);
    const py::ssize_t n = values.size();
    if (values.ndim() != 1 || n != py::len(actual)) {
        throw py::value_error("predicted_probability must hold one class-1 probability for "
                              "each entry of actual");
    }
    const double eps = 1e-15;
    py::array_t<double> column({n, py::ssize_t(1)});
    double* out = column.mutable_data();
    const double* in = values.data();
    for (py::ssize_t i = 0; i < n; ++i) {
        if (!(in[i] >= 0.0 && in[i] <= 1.0)) {
            throw py::value_error(
                vq::format("predicted_probability must hold probabilities, finite values in "
                           "[0, 1], but holds {!r}",
                           py::float_(in[i]))
                    .cast<std::string>());
        }
        const double q = std::min(std::max(in[i], eps), 1.0 - eps);
        out[i] = std::log(q) - std::log1p(-q);
    }
    return column;
}

// A routine that holds its model's probabilities scores what the model
// predicted, intercept and all: the probabilities are the logistic link of
// their log-odds, so the log-odds as the only column with a weight of 1 give
// the measure the model's own log-likelihood, the sum of y ln p + (1 - y)
// ln(1 - p), against the measure's null model. Without probabilities the
// measure works from the coefficients in `weight` and the table in `data`.
// On no rows neither has a likelihood: the tested fields of 0 rows are said
// missing, as for the accuracy, before numpy averages an empty target.
py::object pseudo_r_square(py::handle self, const char* getter, const char* function,
                           const std::vector<Check>& probability_checks,
                           const std::vector<Check>& weight_checks) {
    if (holds_probability(self)) {
        Body body = [function](py::handle routine) -> py::object {
            py::object measure = ns(function);
            std::vector<py::object> read = read_fields(routine, {"actual", "predicted_probability"});
            py::object actual = read[0];
            py::array_t<double> scores = log_odds_column(read[1], actual);
            py::object one = ns("np").attr("ones")(py::make_tuple(1, 1));
            return measure(one, scores, actual);
        };
        return run_getter(self, getter, rows_required(body, probability_checks),
                          probability_checks);
    }
    return run_getter(self, getter,
                      rows_required(forward(function, {"weight", "data", "actual"}),
                                    weight_checks),
                      weight_checks);
}

py::object get_r_square_cox_snell(py::object self) {
    return pseudo_r_square(self, "get_r_square_cox_snell", "r_square_cox_snell",
                           {line("predicted_probability", "R square cox snell" MISSING PROBABILITY),
                            line("actual", "R square cox snell" MISSING ACTUAL)},
                           {line("weight", "R square cox snell" MISSING WEIGHT),
                            line("actual", "R square cox snell" MISSING ACTUAL),
                            line("data", "R square cox snell" MISSING WHOLE_DATA)});
}

py::object get_r_square_mcfadden(py::object self) {
    return pseudo_r_square(self, "get_r_square_mcfadden", "r_square_mcfadden",
                           {line("predicted_probability", "R square mcfadden" MISSING PROBABILITY),
                            line("actual", "R square mcfadden" MISSING ACTUAL)},
                           {line("weight", "R square mcfadden" MISSING WEIGHT),
                            line("actual", "R square mcfadden" MISSING ACTUAL),
                            line("data", "R square mcfadden" MISSING WHOLE_DATA)});
}

// All 32 getters, in the order they are defined on the class.
std::vector<Getter>& getters() {
    static std::vector<Getter>* all = new std::vector<Getter>{
        on_rows("get_accuracy", forward("accuracy", {"predicted", "actual"}),
                predicted_actual("Accuracy" MISSING PREDICTION, "Accuracy" MISSING ACTUAL)),
        on_rows("get_precision", forward("precision", {"predicted", "actual"}),
                predicted_actual("Precision" MISSING PREDICTION, "Precision" MISSING ACTUAL)),
        on_rows("get_recall", forward("recall", {"predicted", "actual"}),
                predicted_actual("Recall" MISSING PREDICTION, "Recall" MISSING ACTUAL)),
        on_rows("get_f1_score", forward("f1_score", {"predicted", "actual"}),
                predicted_actual("F1 score" MISSING PREDICTION, "F1 score" MISSING ACTUAL)),
        {"get_r_square_cox_snell", nullptr, {}},
        {"get_r_square_mcfadden", nullptr, {}},
        {"get_f_test", nullptr, {}},
        {"get_log_loss", nullptr, {}},
        {"get_r_square", forward("r_square", {"predicted", "actual"}),
         predicted_actual("R square" MISSING PREDICTION, "R square" MISSING ACTUAL)},
        {"get_r_square_adjusted",
         forward("r_square_adjusted", {"predicted", "actual", "no_of_features"}),
         predicted_actual("R square adjusted" MISSING PREDICTION,
                          "R square adjusted" MISSING ACTUAL)},
        {"get_mse", forward("mse", {"predicted", "actual"}),
         predicted_actual("Mean squared error" MISSING PREDICTION,
                          "Mean squared error" MISSING ACTUAL)},
        {"get_mae", forward("mae", {"predicted", "actual"}),
         predicted_actual("Mean absolute error" MISSING PREDICTION,
                          "Mean absolute error" MISSING ACTUAL)},
        {"get_rmse", forward("rmse", {"predicted", "actual"}),
         predicted_actual("Root mean squared error" MISSING PREDICTION,
                          "Root mean squared error" MISSING ACTUAL)},
        {"get_dunn_index", forward("dunn_index", {"data", "cluster_centroids", "actual"}),
         {line("data", "Dunn index" MISSING CLUSTER_DATA),
          line("cluster_centroids", "Dunn index" MISSING CENTROIDS),
          line("actual", "Dunn index" MISSING ACTUAL)}},
        {"get_silhoutte_score", forward("silhoutte_score", {"data", "cluster_centroids"}),
         {line("data", "Silhoutte Score" MISSING CLUSTER_DATA),
          line("cluster_centroids", "Silhoutte Score" MISSING CENTROIDS)}},
        {"get_intra_correlation",
         forward("check_correlation", {"data", "actual", "correlation_threshold", "vif_factor"}),
         {line("data", "Correlation" MISSING FEATURES),
          line("actual", "Correlation" MISSING ACTUAL)}},
        {"get_target_correlation", target_correlation_body,
         {line("data", "Correlation with Target" MISSING FEATURES),
          line("actual", "Correlation with Target" MISSING ACTUAL)}},
        on_rows("get_check_sparsity", forward("check_sparsity", {"data"}),
                {line("data", "Sparsity" MISSING FEATURES)}),
        {"get_hl_test", forward("hl_test", {"data", "actual", "predicted_probability"}),
         {line("data", "Hl Test" MISSING FEATURES),
          line("actual", "Hl Test" MISSING ACTUAL),
          line("predicted_probability",
               "Hl Test" MISSING "predicted_probability - Probability of a class by model")}},
        {"get_mutual_information_classification",
         forward("mutual_information_classification", {"data", "actual"}),
         {line("actual", "Mutual Information Classification" MISSING ACTUAL),
          line("data", "Mutual Information Classification" MISSING WHOLE_DATA)}},
        {"get_confusion_matrix", forward("confusion_matrix", {"predicted", "actual"}),
         predicted_actual("Confusion Matrix" MISSING PREDICTION,
                          "Confusion Matrix" MISSING ACTUAL)},
        {"get_mutual_information_regression",
         forward("mutual_information_regression", {"data", "actual"}),
         {line("actual", "Mutual Information Regression" MISSING ACTUAL),
          line("data", "Mutual Information Regression" MISSING WHOLE_DATA)}},
        {"get_chi_square", chi_square_body, {line("data", "Chi square" MISSING FEATURES)}},
        {"get_ks_plot", forward("ks_chart", {"two_class_probability", "actual"}),
         {line("actual", "KS plot" MISSING ACTUAL),
          line("two_class_probability", "KS plot" MISSING TWO_CLASS)}},
        {"get_roc", forward("roc", {"two_class_probability", "actual"}),
         {line("actual", "ROC" MISSING ACTUAL),
          line("two_class_probability", "ROC" MISSING TWO_CLASS)}},
        {"get_auc", forward("auc", {"predicted_probability", "actual"}),
         {line("actual", "AUC" MISSING ACTUAL),
          line("predicted_probability", "AUC" MISSING PROBABILITY)}},
        {"get_calibration_curve",
         forward("calibration_curve_plot", {"actual", "predicted_probability"}),
         {line("actual", "Calibration Curve" MISSING ACTUAL),
          line("predicted_probability", "Calibration Curve" MISSING PROBABILITY)}},
        {"get_residual_plot", forward("residual_plot", {"predicted", "actual"}),
         predicted_actual("Residual Plot" MISSING PREDICTION, "Residual Plot" MISSING ACTUAL)},
        {"get_elbow", nullptr, {}},
        {"get_skew_check", forward("skew_check", {"data"}),
         {line("data", "Skew Check" MISSING FEATURES)}},
        {"get_kurtosis_check", forward("kurtosis_check", {"data"}),
         {line("data", "Kurtosis Check" MISSING FEATURES)}},
        {"get_data_relation", forward("data_relation", {"data", "actual"}),
         {line("actual", "Data relation" MISSING ACTUAL),
          line("data", "Data relation" MISSING WHOLE_DATA)}},
    };
    return *all;  // intentionally never freed: holds no Python objects
}

#undef MISSING
#undef PREDICTION
#undef ACTUAL
#undef FEATURES
#undef WHOLE_DATA
#undef CLUSTER_DATA
#undef CENTROIDS
#undef WEIGHT
#undef TWO_CLASS
#undef PROBABILITY

// ------------------------------------------------------- report entries

py::object entry(const char* alias, py::object self) {
    ns(alias)(self);
    return py::none();
}

py::object constructor_signature() {
    py::object none = py::none();
    return vq::signature({
        {"self", vq::no_default()},
        {"predicted", none},
        {"actual", none},
        {"weight", none},
        {"data", none},
        {"predicted_probability", none},
        {"two_class_probability", none},
        {"sample1", none},
        {"sample2", none},
        {"cluster_centroids", none},
        {"correlation_threshold", py::float_(0.8)},
        {"probability_threshold", py::float_(0.5)},
        {"vif_factor", py::int_(5)},
        {"detect_type", py::str("auto-2")},
        {"cluster_k_values", none},
        {"cluster_k_iteration", none},
        {"cluster_train", py::bool_(true)},
        {"markdown_report", py::bool_(true)},
        {"print_report", py::bool_(false)},
    });
}

// ------------------------------------------------------------- copies
//
// copy.copy, copy.deepcopy, pickle and joblib rebuild a routine as its own
// class from its state: its fields, the values of a subclass's slots, and
// what is kept beside it (the row fields' record, the getters' causes), so
// that a copy pairs its rows and names its causes as the original does.
//
// The state is (STATE_MARK, STATE_VERSION, fields, slots, rows, causes).
// Routines saved by earlier builds gave their fields alone (a dict), their
// fields and slots ((dict, slots), Python's own state of a class with
// __slots__), or their fields beside {"rows": record, "causes": causes};
// each still loads.

const char* const STATE_MARK = "varquel.routine";
const long STATE_VERSION = 2;
const char* const ROWS_STATE = "rows";
const char* const CAUSES_STATE = "causes";

py::object get_state(py::object self) {
    return routine::marked_state(STATE_MARK, STATE_VERSION,
                                 {self.attr("__dict__"), routine::slot_values(self),
                                  rows::carried(self), routine::failure_causes(self)});
}

// The second item of a routine's state as the build before this format
// wrote it: {"rows": the record, each entry holding its stored object
// first, "causes": {getter: cause}}. Anything else in that place is the
// values of slots.
bool is_kept_record(py::handle kept) {
    if (!py::isinstance<py::dict>(kept) || py::len(kept) != 2) return false;
    py::dict d = py::reinterpret_borrow<py::dict>(kept);
    if (!d.contains(ROWS_STATE) || !d.contains(CAUSES_STATE)) return false;
    py::object rows_kept = d[py::str(ROWS_STATE)];
    if (!py::isinstance<py::dict>(rows_kept) || !py::isinstance<py::dict>(d[py::str(CAUSES_STATE)]))
        return false;
    for (auto item : py::reinterpret_borrow<py::dict>(rows_kept)) {
        if (!py::isinstance<py::str>(item.first)) return false;
        const std::string name = py::str(item.first);
        if (name == rows::DATA) continue;
        if (!rows::is_row_field(name) || !py::isinstance<py::tuple>(item.second) ||
            py::len(item.second) != 4)
            return false;
    }
    return true;
}

// That build's entries (stored object, labels, read by position, put in
// data's order) as this build carries them: it carried only the entries
// that still described their field, whose object is the field as restored.
py::dict without_stored(py::handle rows_kept) {
    py::dict out;
    for (auto item : py::reinterpret_borrow<py::dict>(rows_kept)) {
        if (std::string(py::str(item.first)) == rows::DATA) {
            out[item.first] = item.second;
            continue;
        }
        py::tuple entry = py::reinterpret_borrow<py::tuple>(item.second);
        out[item.first] = py::make_tuple(entry[1], entry[2], entry[3]);
    }
    return out;
}

py::object set_state(py::object self, py::object state) {
    if (std::optional<py::tuple> t = routine::marked_items(self, state, STATE_MARK,
                                                           STATE_VERSION, 4)) {
        routine::restore_fields(self, (*t)[0], (*t)[1]);
        rows::rebind(self, (*t)[2]);
        routine::restore_failures(self, (*t)[3]);
        return py::none();
    }
    if (py::isinstance<py::tuple>(state) && py::len(state) == 2) {
        py::object fields = state[py::int_(0)], second = state[py::int_(1)];
        if (is_kept_record(second)) {
            routine::restore_fields(self, fields, py::none());
            rows::rebind(self, without_stored(second[py::str(ROWS_STATE)]));
            routine::restore_failures(self, second[py::str(CAUSES_STATE)]);
        } else {
            routine::restore_fields(self, fields, second);
        }
        return py::none();
    }
    // the fields alone: no record, each field read as it is
    routine::restore_fields(self, state, py::none());
    return py::none();
}

py::object make_base_routine() {
    py::object cls = vq::make_class("BaseRoutine", py::make_tuple(vq::builtin("object")), MODULE);

    using py::arg;
    // pybind11 treats a function named __init__ as its own constructor
    py::cpp_function impl(
        &init, py::name("__init___impl"), arg("self"), arg("predicted") = py::none(),
        arg("actual") = py::none(), arg("weight") = py::none(), arg("data") = py::none(),
        arg("predicted_probability") = py::none(), arg("two_class_probability") = py::none(),
        arg("sample1") = py::none(), arg("sample2") = py::none(),
        arg("cluster_centroids") = py::none(), arg("correlation_threshold") = 0.8,
        arg("probability_threshold") = 0.5, arg("vif_factor") = 5,
        arg("detect_type") = "auto-2", arg("cluster_k_values") = py::none(),
        arg("cluster_k_iteration") = py::none(), arg("cluster_train") = true,
        arg("markdown_report") = true, arg("print_report") = false);
    py::setattr(cls, "__init__",
                vq::wrap_function(impl, "__init__", "BaseRoutine.__init__", MODULE,
                                  py::str(INIT_DOC), constructor_signature()));
    vq::add_method(cls, "__getstate__", &get_state);
    vq::add_method(cls, "__setstate__", &set_state);

    for (const Getter& g : getters()) {
        std::string name(g.name);
        if (name == "get_f_test") {
            vq::add_method(cls, g.name, &get_f_test);
        } else if (name == "get_log_loss") {
            vq::add_method(cls, g.name, &get_log_loss);
        } else if (name == "get_r_square_cox_snell") {
            vq::add_method(cls, g.name, &get_r_square_cox_snell);
        } else if (name == "get_r_square_mcfadden") {
            vq::add_method(cls, g.name, &get_r_square_mcfadden);
        } else if (name == "get_elbow") {
            vq::add_method(cls, g.name, &get_elbow);
        } else {
            const Getter* getter = &g;
            vq::add_method(cls, g.name, [getter](py::object self) {
                return run_getter(self, getter->name, getter->body, getter->checks);
            });
        }
    }
    return cls;
}

py::object make_validation_routine(py::object base) {
    py::object cls = vq::make_class("ValidationRoutine", py::make_tuple(base), MODULE);
    vq::add_method(cls, "logit_report",
                   [](py::object self) { return entry("logistic_routine", self); });
    vq::add_method(cls, "ols_report",
                   [](py::object self) { return entry("linear_routine", self); });
    vq::add_method(cls, "forest_report",
                   [](py::object self) { return entry("tree_routine", self); });
    return cls;
}

}  // namespace

VQ_MODULE(validator_core, m) {
    py::options options;
    options.disable_function_signatures();
    ns.attach(m);

    vq::import_module(ns, "numpy", "np");
    vq::from_import_as(ns, "varquel.validations.routines.logit_report", "logit_report",
                       "logistic_routine");
    vq::from_import_as(ns, "varquel.validations.routines.ols_report", "ols_report",
                       "linear_routine");
    vq::from_import_as(ns, "varquel.validations.routines.forest_report", "forest_report",
                       "tree_routine");
    vq::from_import(ns, "varquel.validations.graphs",
                    {"calibration_curve_plot", "roc", "auc", "ks_chart", "elbow"});
    vq::from_import(ns, "varquel.validations.graphs",
                    {"residual_plot", "data_relation", "confusion_matrix"});
    vq::from_import(ns, "varquel.validations.stats",
                    {"accuracy", "precision", "recall", "f1_score", "log_loss", "r_square",
                     "r_square_adjusted", "check_sparsity", "check_correlation"});
    vq::from_import(ns, "varquel.validations.stats",
                    {"r_square_cox_snell", "r_square_mcfadden", "f_test", "mse", "mae", "rmse",
                     "dunn_index", "silhoutte_score", "chi_square"});
    vq::from_import(ns, "varquel.validations.stats",
                    {"hl_test", "kurtosis_check", "skew_check",
                     "mutual_information_classification", "mutual_information_regression"});
    vq::from_import(ns, "varquel.validations.stats.target_assoc", {"correlation_with_target"});
    vq::from_import(ns, "varquel.code_generation.frame_snippets", {"find_columns_type"});

    py::object base = make_base_routine();
    m.attr("BaseRoutine") = base;
    m.attr("ValidationRoutine") = make_validation_routine(base);
}
