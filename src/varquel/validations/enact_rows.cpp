// The records of an enactment's rows and the pairing of its targets with
// its tables: see enact_rows.hpp.
#include "enact_rows.hpp"

#include <plain_values.hpp>

#include <cmath>
#include <string>
#include <unordered_map>

namespace enact_rows {

py::object column_list(py::handle table) {
    if (!py::hasattr(table, "columns")) return py::none();
    return py::list(table.attr("columns"));
}

py::object fitted_order(py::handle model) {
    py::object order = py::none();
    vq::guarded([&] {
        py::object names = model.attr("feature_names_in_");
        if (!names.is_none()) order = py::list(names);
    });
    return order;
}

py::object target_in_rows(py::handle target, py::handle table, const char* who,
                          const char* name, const char* table_name) {
    py::object column = plain::target_column(target, name);
    py::object ordered = plain::in_table_order(column, table, who, name, table_name);
    py::object series = py::module_::import("pandas").attr("Series");
    if (!py::isinstance(ordered, series) ||
        plain::row_labels(ordered, table) != plain::RowLabels::other) {
        return ordered;
    }
    return plain::on_table_labels(ordered, table);
}

Kept keep(py::handle table) {
    Kept k{py::reinterpret_borrow<py::object>(table), py::none(), py::none()};
    py::object frame = py::module_::import("pandas").attr("DataFrame");
    if (!py::isinstance(table, frame)) return k;
    k.rows = table.attr("index").attr("copy")(py::arg("deep") = true);
    k.columns = table.attr("columns").attr("copy")(py::arg("deep") = true);
    return k;
}

py::object as_recorded(const Kept& kept) {
    py::object table = kept.table;
    if (kept.rows.is_none() || !py::hasattr(table, "index")) return table;
    py::object labels = table.attr("index");
    if (vq::truth(labels.attr("equals")(kept.rows))) return table;
    if (py::len(labels) != py::len(kept.rows) || !vq::truth(labels.attr("is_unique")) ||
        !vq::truth(kept.rows.attr("is_unique"))) {
        return table;
    }
    py::object at = labels.attr("get_indexer")(kept.rows);
    if (vq::truth(vq::compare(at, py::int_(0), Py_LT).attr("any")())) return table;
    return table.attr("take")(at);
}


namespace {

std::unordered_map<PyObject*, Records>& record_table() {
    // never destroyed: it would outlive the interpreter
    static auto* tables = new std::unordered_map<PyObject*, Records>();
    return *tables;
}

}  // namespace

Records* records_of(py::handle self, bool make) {
    auto& tables = record_table();
    auto found = tables.find(self.ptr());
    if (found != tables.end()) {
        if (found->second.helper().is(self)) return &found->second;
        tables.erase(found);
    }
    if (!make) return nullptr;
    for (auto it = tables.begin(); it != tables.end();) {
        it = it->second.helper().is_none() ? tables.erase(it) : std::next(it);
    }
    Records& records = tables[self.ptr()];
    records.helper = py::weakref(self);
    return &records;
}

std::optional<Scored> scored_record(py::handle self) {
    Records* records = records_of(self, false);
    if (!records || !records->test) return std::nullopt;
    if (!records->test->prediction.is(py::getattr(self, "prediction", py::none()))) {
        return std::nullopt;
    }
    return records->test;
}

std::optional<Trained> trained_record(py::handle self) {
    Records* records = records_of(self, false);
    if (!records) return std::nullopt;
    return records->train;
}

void remember_training(py::handle self, py::handle target, const Kept& target_table,
                       py::handle table) {
    records_of(self, true)->train =
        Trained{py::reinterpret_borrow<py::object>(target), target_table, keep(table)};
}

void store_values(py::handle self, const ModelValues& v, py::handle target,
                  const Kept& target_table) {
    self.attr("prediction") = v.prediction;
    if (v.probabilities) {
        self.attr("predicted_probability") = v.predicted_probability;
        self.attr("two_class_probability") = v.two_class_probability;
    }
    self.attr("weight") = v.weight;
    records_of(self, true)->test =
        Scored{v.prediction, keep(v.table), py::reinterpret_borrow<py::object>(target),
               target_table};
}

namespace {

// How the rows of a table stand to those of a table recorded beside the
// helper (the test table the model was scored on, the training table the
// training target was last paired with): plain::row_labels() of the two,
// told apart further where the labels are others; for tables without labels
// (arrays) the same rows when they have as many.
enum class Rows {
    same,              // the recorded labels in their order, held twice or not
    reordered,         // the recorded labels, each once, in another order
    uncertain,         // as reordered, but one side's labels are 0 ... n-1 in order
    repeated,          // the recorded labels, some more than once, in another order
    subset_in_order,   // some of the recorded rows (on unique labels), perhaps a
                       // row more than once, in the order they were recorded in
    subset_reordered,  // the same in another order (a bootstrap sample is one)
    other,             // other labels
    // decided by the values (decide_rows()):
    relabelled,        // the recorded rows under other labels, in their order
    other_values,      // labels made from positions (consecutive integers) that
                       // name rows of other values: other rows
};

// Where the labels of `table` are some of the unique labels of `recorded`:
// whether they stand in the order recorded (a label held twice standing
// together); otherwise Rows::other.
Rows subset_of(py::handle table, py::handle recorded) {
    py::object labels = table.attr("index");
    py::object rows = recorded.attr("index");
    if (py::len(labels) == 0 || !vq::eq(labels.attr("nlevels"), rows.attr("nlevels")) ||
        !vq::truth(rows.attr("is_unique")) ||
        !vq::truth(labels.attr("isin")(rows).attr("all")())) {
        return Rows::other;
    }
    py::object np = py::module_::import("numpy");
    py::object at = rows.attr("get_indexer")(labels);
    py::object steps = np.attr("diff")(at);
    const bool in_order = vq::truth(vq::compare(steps, py::int_(0), Py_GE).attr("all")());
    return in_order ? Rows::subset_in_order : Rows::subset_reordered;
}

Rows rows_beside(py::handle table, py::handle recorded) {
    if (table.is(recorded)) return Rows::same;
    switch (plain::row_labels(table, recorded)) {
    case plain::RowLabels::same:
        return Rows::same;
    case plain::RowLabels::reordered:
        return Rows::reordered;
    case plain::RowLabels::uncertain:
        return Rows::uncertain;
    case plain::RowLabels::repeated:
        return Rows::repeated;
    case plain::RowLabels::other:
        return subset_of(table, recorded);
    case plain::RowLabels::unlabelled:
        break;
    }
    const py::ssize_t rows = plain::length_of(table);
    return rows >= 0 && rows == plain::length_of(recorded) ? Rows::same : Rows::other;
}

// Whether two values are equal as the steps read them: NaN equal to NaN,
// and within float32 precision, as np.isclose(a, b, rtol=1e-6) with its
// default atol counts them.
bool close(double a, double b) {
    if (a == b) return true;
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    if (std::isinf(a) || std::isinf(b)) return false;
    return std::fabs(a - b) <= 1e-8 + 1e-6 * std::fabs(b);
}

// A column's values as float64, without a copy where they are float64
// already: a nullable column as its plain values, pd.NA as NaN. Null for a
// column that has no numbers (text, dates).
py::object as_float(py::handle column) {
    py::object np = py::module_::import("numpy");
    py::object values;
    bool converted = vq::guarded([&] {
        if (vq::eq(column.attr("dtype"), np.attr("dtype")("float64"))) {
            values = column.attr("to_numpy")();
        } else {
            values = column.attr("to_numpy")(py::arg("dtype") = "float64",
                                             py::arg("na_value") = np.attr("nan"));
        }
    });
    return converted ? values : py::object();
}

// Whether a column without numbers (text, categories, dates) holds the
// values of another, paired as column_matches() pairs them: by its values
// whatever its dtype (object, string, a category by its values, not its
// codes), a missing value (None, NaN, pd.NA, NaT) equal to a missing one
// only. One column at a time, as objects.
bool objects_match(py::handle a, py::handle b, py::handle at) {
    py::object pd = py::module_::import("pandas");
    py::object object_type = vq::builtin("object");
    py::array x = a.attr("to_numpy")(py::arg("dtype") = object_type);
    py::array y = b.attr("to_numpy")(py::arg("dtype") = object_type);
    py::array_t<bool> x_missing = pd.attr("isna")(x);
    py::array_t<bool> y_missing = pd.attr("isna")(y);
    if (x.ndim() != 1 || y.ndim() != 1 || x.dtype().kind() != 'O' || y.dtype().kind() != 'O' ||
        x_missing.ndim() != 1 || y_missing.ndim() != 1) {
        return false;
    }
    const py::ssize_t n = x.shape(0);
    const py::ssize_t rows = y.shape(0);
    py::object positions_object = py::none();
    const std::int64_t* positions = nullptr;
    py::ssize_t position_step = 0;
    if (at.is_none()) {
        if (rows != n) return false;
    } else {
        auto p = py::array_t<std::int64_t>::ensure(at);
        if (!p || p.ndim() != 1 || p.shape(0) != n) return false;
        positions_object = p;
        positions = p.data();
        position_step = p.strides(0) / static_cast<py::ssize_t>(sizeof(std::int64_t));
    }
    auto x_at = [&](py::ssize_t i) {
        return *reinterpret_cast<PyObject* const*>(static_cast<const char*>(x.data()) +
                                                  i * x.strides(0));
    };
    auto y_at = [&](py::ssize_t j) {
        return *reinterpret_cast<PyObject* const*>(static_cast<const char*>(y.data()) +
                                                  j * y.strides(0));
    };
    auto u = x_missing.unchecked<1>();
    auto v = y_missing.unchecked<1>();
    for (py::ssize_t i = 0; i < n; ++i) {
        const py::ssize_t j = positions ? static_cast<py::ssize_t>(positions[i * position_step]) : i;
        if (j < 0 || j >= rows) return false;
        if (u(i) || v(j)) {
            if (u(i) && v(j)) continue;
            return false;
        }
        const int equal = PyObject_RichCompareBool(x_at(i), y_at(j), Py_EQ);
        if (equal < 0) {
            // values that cannot be compared are not the same values
            if (PyErr_ExceptionMatches(PyExc_Exception)) {
                PyErr_Clear();
                return false;
            }
            throw py::error_already_set();
        }
        if (equal == 0) return false;
    }
    return true;
}

// Whether column `a` holds the values of column `b`: row i of `a` against
// row at[i] of `b` (an indexer), or row i where `at` is None. Compared as
// close() counts them; a column without numbers by its values, whatever
// its dtype (objects_match()).
bool column_matches(py::handle a, py::handle b, py::handle at) {
    py::object x = as_float(a);
    py::object y = x ? as_float(b) : py::object();
    if (!x || !y) return objects_match(a, b, at);
    auto u = py::array_t<double>::ensure(x);
    auto v = py::array_t<double>::ensure(y);
    if (!u || !v || u.ndim() != 1 || v.ndim() != 1) return false;
    auto a_values = u.unchecked<1>();
    auto b_values = v.unchecked<1>();
    const py::ssize_t n = a_values.shape(0);
    if (at.is_none()) {
        if (b_values.shape(0) != n) return false;
        for (py::ssize_t i = 0; i < n; ++i) {
            if (!close(a_values(i), b_values(i))) return false;
        }
        return true;
    }
    auto positions = py::array_t<std::int64_t>::ensure(at);
    if (!positions || positions.ndim() != 1 || positions.shape(0) != n) return false;
    auto p = positions.unchecked<1>();
    const py::ssize_t rows = b_values.shape(0);
    for (py::ssize_t i = 0; i < n; ++i) {
        const std::int64_t j = p(i);
        if (j < 0 || j >= rows || !close(a_values(i), b_values(j))) return false;
    }
    return true;
}

// Whether `table` holds the values of `recorded`'s rows: row for row where
// `by_label` is false, label by label where it is true (each of `table`'s
// labels once among `recorded`'s). Compared over the columns the model was
// fitted on that both tables hold, or, for a model fitted without names, the
// recorded table's columns that `table` holds: a column removed by hand is
// not compared, nor is the caller's column order, and one column at least
// is. Column by column, so that no table is copied.
bool values_match(py::handle table, py::handle recorded, py::handle model, bool by_label) {
    py::object pd = py::module_::import("pandas");
    py::object frame = pd.attr("DataFrame");
    py::object series = pd.attr("Series");
    if (!py::isinstance(table, frame) || !py::isinstance(recorded, frame)) return false;
    py::object at = py::none();
    if (by_label) {
        at = recorded.attr("index").attr("get_indexer")(table.attr("index"));
    } else if (plain::length_of(table) != plain::length_of(recorded)) {
        return false;
    }
    py::object order = fitted_order(model);
    if (order.is_none()) order = column_list(recorded);
    py::object columns = table.attr("columns");
    py::object recorded_columns = recorded.attr("columns");
    int compared = 0;
    for (py::handle label : order) {
        if (!vq::contains(columns, label) || !vq::contains(recorded_columns, label)) continue;
        py::object key = py::reinterpret_borrow<py::object>(label);
        py::object a = table[key];
        py::object b = recorded[key];
        // a label held by two columns is refused before the rows are paired
        if (!py::isinstance(a, series) || !py::isinstance(b, series)) return false;
        if (!column_matches(a, b, at)) return false;
        ++compared;
    }
    return compared > 0;
}

// Whether a table's row labels are a run of consecutive integers in order
// (0 to n-1, k to k+n-1): labels made from positions, by reset_index,
// read_csv, a split without shuffling or a fold, which name no row.
bool positional_labels(py::handle table) {
    if (!py::hasattr(table, "index")) return false;
    py::object labels = table.attr("index");
    const py::ssize_t n = py::len(labels);
    if (n == 0 || !vq::eq(labels.attr("nlevels"), py::int_(1))) return false;
    if (!vq::eq(labels.attr("inferred_type"), py::str("integer"))) return false;
    if (!vq::truth(labels.attr("is_monotonic_increasing")) ||
        !vq::truth(labels.attr("is_unique"))) {
        return false;
    }
    py::object last = labels[py::int_(n - 1)];
    py::object first = labels[py::int_(0)];
    return vq::eq(last - first, py::int_(n - 1));
}

// rows_beside(), then, for another object than the recorded one, told
// further by the values where the labels cannot tell: the recorded labels
// in their order where they are a run of consecutive integers (the same
// rows only where the values are those recorded, row for row; otherwise
// other rows); 0 to n-1 in order on one side only (compared label by label
// and row for row: reordered, or relabelled, where one of the two holds;
// still uncertain where both do; other rows where neither does); other
// labels (relabelled where the values are those recorded, row for row), for
// the recorded target only (`held`): beside a target assigned since, other
// labels are other rows. Decided once when an enactment starts.
Rows decide_rows(py::handle table, py::handle recorded, py::handle model, bool held) {
    const Rows rows = rows_beside(table, recorded);
    if (table.is(recorded)) return rows;
    switch (rows) {
    case Rows::same:
        if (!positional_labels(recorded) || !py::hasattr(table, "index")) return rows;
        return values_match(table, recorded, model, false) ? Rows::same : Rows::other_values;
    case Rows::uncertain: {
        const bool by_label = values_match(table, recorded, model, true);
        const bool by_position = values_match(table, recorded, model, false);
        if (by_label && !by_position) return Rows::reordered;
        if (by_position && !by_label) return Rows::relabelled;
        return by_label ? Rows::uncertain : Rows::other_values;
    }
    case Rows::other:
        if (!held) return rows;
        return values_match(table, recorded, model, false) ? Rows::relabelled : Rows::other;
    default:
        return rows;
    }
}

// One side of an enactment's rows: the test table and target, beside the
// table the model was scored on, or the training ones, beside the table the
// training target was last paired with.
struct Side {
    bool test;
    const char* table;
    const char* target;
};
const Side TEST_SIDE{true, "X_test", "y_test"};
const Side TRAIN_SIDE{false, "X_train", "y_train"};

// What the training side's refusals say of T, the table y_train was last
// paired with, whose labels their fixes name: which table the caller holds
// it as, and the fix that works where the caller no longer holds it.
const char* const LAST_PAIRED =
    "T is the X_train the helper was built with, unless y_train was assigned again before an "
    "enactment that ran since: then T is the helper's X_train as that enactment read it, and "
    "the fix is to assign y_train again as a series on the labels of the helper's X_train, the "
    "targets of its rows in its order.";

// The side's table has labels that leave open whether it was reordered or
// reset since its rows were recorded.
[[noreturn]] void refuse_unknown_rows(const Side& side, const char* who) {
    if (side.test) {
        raise_value_error(vq::format(
            "{}: the row labels of X_test and of the test table the model was scored on are 0 "
            "to n-1, in order on one side only: X_test was reordered or reset since, and how its "
            "rows pair with those scored cannot be known. Assign X_test back as it was scored.",
            who));
    }
    raise_value_error(vq::format(
        "{}: the row labels of the helper's X_train and of T, the training table y_train was "
        "last paired with, are 0 to n-1, in order on one side only: the helper's X_train was "
        "reordered or reset since, and how its rows pair with y_train's cannot be known. Assign "
        "T back as the helper's X_train, or assign the helper's y_train again as a series on "
        "X_train's labels in X_train's order, the targets of its rows. {}",
        who, LAST_PAIRED));
}

// A target assigned since, read by position, beside a table that holds the
// recorded rows in another order: it may follow either order.
[[noreturn]] void refuse_positional_target(const Side& side, const char* who) {
    if (side.test) {
        raise_value_error(vq::format(
            "{}: y_test, assigned since the model was scored, is read by position, and X_test "
            "holds the rows the model was scored on in another order, so which of the two orders "
            "y_test follows cannot be known. If it follows X_test's current order, give it "
            "X_test's labels, pd.Series(np.ravel(y_test), index=X_test.index); if it follows the "
            "order the model was scored in, assign X_test back in that order.",
            who));
    }
    raise_value_error(vq::format(
        "{}: the helper's y_train, assigned since, is read by position, and the helper's "
        "X_train holds the rows of T, the training table y_train was last paired with, in "
        "another order, so which of the two orders y_train follows cannot be known. With "
        "y_train and X_train the helper's: if y_train follows X_train's current order, give it "
        "X_train's labels, y_train = pd.Series(np.ravel(y_train), index=X_train.index); if it "
        "follows T's order, give it T's labels, y_train = pd.Series(np.ravel(y_train), "
        "index=T.index), or put X_train in T's order, X_train = X_train.loc[T.index]. {}",
        who, LAST_PAIRED));
}

// The same beside some of the recorded rows (a bootstrap sample too) in
// another order than they were recorded in.
[[noreturn]] void refuse_reordered_subset(const Side& side, const char* who) {
    if (side.test) {
        raise_value_error(vq::format(
            "{}: y_test, assigned since the model was scored, is read by position, and X_test "
            "holds some of the rows the model was scored on in another order than they had "
            "there, so which of the two orders y_test follows cannot be known. If it follows "
            "X_test's current order, give it X_test's labels, pd.Series(np.ravel(y_test), "
            "index=X_test.index); if it follows the order those rows had when the model was "
            "scored, put X_test's rows in that order.",
            who));
    }
    raise_value_error(vq::format(
        "{}: the helper's y_train, assigned since, is read by position, and the helper's "
        "X_train holds some of the rows of T, the training table y_train was last paired with, "
        "in another order than they have there, so which of the two orders y_train follows "
        "cannot be known. With y_train and X_train the helper's: if y_train follows X_train's "
        "current order, give it X_train's labels, y_train = pd.Series(np.ravel(y_train), "
        "index=X_train.index); if it follows the order those rows have in T, put X_train's rows "
        "in that order. {}",
        who, LAST_PAIRED));
}

// The target recorded with the side's rows, beside a table of other rows,
// or of those rows under other labels with other values.
[[noreturn]] void refuse_held_target(const Side& side, const char* who) {
    if (side.test) {
        raise_value_error(vq::format(
            "{}: X_test holds other rows than the model was scored on, or those rows under other "
            "labels with other values, while y_test is still the target the model was scored "
            "with: which of its values belong to X_test's rows cannot be known. Assign y_test "
            "again, the targets of X_test's rows in X_test's order; the model as it is held is "
            "then asked again on X_test.",
            who));
    }
    raise_value_error(vq::format(
        "{}: the helper's X_train holds other rows than y_train was paired with, or those rows "
        "under other labels with other values, while y_train is still that target: "
        "which of its values belong to X_train's rows cannot be known. Assign y_train "
        "again, the targets of X_train's rows in X_train's order, as the helper's y_train.",
        who));
}

// The side's table holds the recorded labels, some more than once, in
// another order: a label held twice does not say which row is which.
[[noreturn]] void refuse_repeated_rows(const Side& side, const char* who) {
    if (side.test) {
        raise_value_error(vq::format(
            "{}: X_test holds the row labels of the test table the model was scored on in "
            "another order, some of them more than once: a label held twice does not tell its "
            "rows apart, so which of y_test's values belong to X_test's rows cannot be known. "
            "Assign X_test back in the order it was scored, or assign y_test again as a series "
            "on X_test's labels in X_test's order; the model as it is held is then asked again "
            "on X_test.",
            who));
    }
    raise_value_error(vq::format(
        "{}: the helper's X_train holds the row labels of T, the training table y_train was "
        "last paired with, in another order, some of them more than once: a label held twice "
        "does not tell its rows apart, so which of y_train's values belong to X_train's rows "
        "cannot be known. Assign T back as the helper's X_train, or assign the helper's y_train "
        "again as a series on X_train's labels in X_train's order, the targets of its rows. {}",
        who, LAST_PAIRED));
}

// The recorded target beside a table whose labels were made from positions
// (consecutive integers, as the recorded table's) and whose values are not
// the recorded rows': other rows, or the recorded ones changed.
[[noreturn]] void refuse_positional_labels(const Side& side, const char* who) {
    if (side.test) {
        raise_value_error(vq::format(
            "{}: the row labels of X_test and of the test table the model was scored on are "
            "runs of consecutive integers (labels made from positions, as reset_index(drop=True), "
            "read_csv or a split without shuffling give them, which do not name rows), and "
            "X_test's values in the model's columns are not the scored rows', neither row for "
            "row nor label by label: X_test holds other rows, or those rows changed (a rounded, "
            "filled or scaled copy counts as other rows), while y_test is still the target the "
            "model was scored with, so which of its values belong to X_test's rows cannot be "
            "known. Assign y_test again with X_test, the targets of X_test's rows in X_test's "
            "order; the model as it is held is then asked again on X_test.",
            who));
    }
    raise_value_error(vq::format(
        "{}: the row labels of X_train and of the training table the model was last fitted on "
        "are runs of consecutive integers (labels made from positions, as reset_index(drop=True), "
        "read_csv or a split without shuffling give them, which do not name rows), and "
        "X_train's values in the model's columns are not that table's, neither row for row nor "
        "label by label: X_train holds other rows, or those rows changed (a rounded, filled or "
        "scaled copy counts as other rows), while y_train is still the target paired with that "
        "table, so which of its values belong to X_train's rows cannot be known. Assign y_train "
        "again with X_train, the targets of X_train's rows in X_train's order.",
        who));
}

// Whether the held target beside a table that stands to the recorded rows
// as `rows` is refused as beside other rows (refuse_positional_labels(),
// refuse_held_target()).
bool refused_as_other_rows(Rows rows) {
    return rows == Rows::other_values || rows == Rows::other || rows == Rows::subset_in_order ||
           rows == Rows::subset_reordered;
}

// `paired`, a target in the rows of `from`, carried onto the rows of
// `onto`, which stand to them as `rows` (decide_rows() of the two): by
// label where `onto` holds the same rows (a target read by position takes
// the labels of the rows it was read with), row for row where it holds them
// under other labels in their order. Anything else is refused.
py::object carried(py::handle paired, py::handle from, py::handle onto, Rows rows,
                   const Side& side, const char* who) {
    if (paired.is_none()) return py::none();
    switch (rows) {
    case Rows::same:
        return py::reinterpret_borrow<py::object>(paired);
    case Rows::reordered:
        return plain::on_table_labels(paired, from)
            .attr("reindex")(py::arg("index") = onto.attr("index"));
    case Rows::relabelled:
        return plain::on_table_labels(paired, onto);
    case Rows::uncertain:
        refuse_unknown_rows(side, who);
    case Rows::other_values:
        refuse_positional_labels(side, who);
    default:
        refuse_held_target(side, who);
    }
}


// The one rule of both sides. `recorded` is the table recorded for the side
// (the recorded rows in the recorded order, as_recorded()), `held` whether
// the side's target is still the one recorded, which pairs with the rows of
// `held_table` (as recorded too).
// - The held target is paired with its table by target_in_rows() (by label
//   where it holds that table's labels, in any order; by position otherwise)
//   and carried onto the recorded table and onto the side's table: by label
//   where the table holds the recorded rows (labels each once, in any order),
//   row for row where it holds them under other labels in their order;
//   anything else is refused.
// - A target assigned since is read beside the side's table by
//   target_in_rows(), and carried by label onto the recorded rows where the
//   table holds them. Read by position, it is refused where the table holds
//   the recorded rows, or some of them, in another order than recorded:
//   which order it follows cannot be known. Beside other rows it is read as
//   it is (other_rows).
// - Labels made from positions (decide_rows()) say which rows a table holds
//   only with its values: the recorded labels in their order holding other
//   values are other rows, and 0 to n-1 on one side only, a permutation of
//   them on the other, pair by whichever of label or position the values
//   follow.
// - Labels held twice in another order than recorded never carry a row:
//   refused, except beside a target assigned since on the table's labels in
//   its order. Labels that may have been reset as well as reordered, and
//   whose values follow both or neither, are refused as well (on the
//   training side only where the target is held or read by position).
// - The held target assigned again through the helper (`reassigned`) counts
//   as assigned since where, held, it would be refused beside the table as
//   other rows and the table's labels were made from positions: they cannot
//   say whose rows it holds, so assigning the target vouches for the pairing.
//   Beside a table whose labels name rows, or one it is carried onto, the
//   assignment changes nothing.
Pairing pair_rows(py::handle self, const Side& side, py::handle table, py::handle target,
                  bool held, bool reassigned, const Kept& held_kept, py::handle held_table,
                  py::handle recorded, const char* who) {
    Pairing p;
    py::object model = py::getattr(self, "model", py::none());
    const Rows rows = decide_rows(table, recorded, model, held);
    if (held && reassigned && refused_as_other_rows(rows) && positional_labels(table)) {
        // decide_rows() tells these apart the same way for a target assigned since
        held = false;
    }
    bool positional = false;
    py::object beside;
    if (!held) {
        // refuses a target whose own labels leave its pairing open
        beside = target_in_rows(target, table, who, side.target, side.table);
        if (!target.is_none()) {
            const plain::RowLabels given =
                plain::row_labels(plain::target_column(target, side.target), table);
            positional = given != plain::RowLabels::same && given != plain::RowLabels::reordered;
        }
    }
    auto read_beside = [&] {
        p.on_table = beside;
        p.target_table = keep(table);
        p.other_rows = true;
        return p;
    };
    switch (rows) {
    case Rows::uncertain:
        if (side.test || held || positional) refuse_unknown_rows(side, who);
        return read_beside();
    case Rows::repeated:
        if (held || positional) refuse_repeated_rows(side, who);
        return read_beside();
    case Rows::other_values:
        if (held) refuse_positional_labels(side, who);
        return read_beside();
    case Rows::subset_in_order:
    case Rows::subset_reordered:
    case Rows::other:
        if (!held) {
            if (rows == Rows::subset_reordered && positional) refuse_reordered_subset(side, who);
            return read_beside();
        }
        refuse_held_target(side, who);
    case Rows::reordered:
        if (!held && positional) refuse_positional_target(side, who);
        break;
    case Rows::relabelled:
    case Rows::same:
        break;
    }
    if (!held) {
        p.on_table = beside;
        p.target_table = keep(table);
        p.on_recorded = carried(beside, table, recorded, rows, side, who);
        return p;
    }
    py::object paired = target_in_rows(target, held_table, who, side.target, side.table);
    p.target_table = held_kept;
    p.on_recorded = carried(paired, held_table, recorded,
                            decide_rows(recorded, held_table, model, true), side, who);
    p.on_table = carried(p.on_recorded, recorded, table, rows, side, who);
    return p;
}

// The recorded rows of a record's two tables (as_recorded()), the second
// the same object as the first where both kept the same object.
std::pair<py::object, py::object> recorded_pair(const Kept& first, const Kept& second) {
    py::object a = as_recorded(first);
    const bool same_labels = second.rows.is_none()
                                 ? first.rows.is_none()
                                 : !first.rows.is_none() &&
                                       vq::truth(second.rows.attr("equals")(first.rows));
    if (second.table.is(first.table) && same_labels) return {a, a};
    return {a, as_recorded(second)};
}

}  // namespace

TestRows pair_test_rows(py::handle self, const char* who) {
    py::object X_test = self.attr("X_test");
    py::object y_test = self.attr("y_test");
    std::optional<Scored> record = scored_record(self);
    const bool held = record && y_test.is(record->target);
    py::object scored = X_test;
    py::object held_table = py::none();
    Kept held_kept;
    py::object columns = column_list(X_test);
    if (record) {
        auto [recorded, target_table] = recorded_pair(record->table, record->target_table);
        scored = recorded;
        columns = record->table.columns.is_none() ? column_list(recorded)
                                                  : py::object(py::list(record->table.columns));
        if (held) {
            held_table = target_table;
            held_kept = record->target_table;
        }
    }
    Pairing p = pair_rows(self, TEST_SIDE, X_test, y_test, held, held && record->reassigned,
                          held_kept, held_table, scored, who);
    TestRows rows;
    rows.target = y_test;
    rows.target_table = p.target_table;
    rows.after_actual = p.on_table;
    if (p.other_rows) {
        rows.ask_again = true;
        rows.before_actual = p.on_table;
        rows.before_data = X_test;
        columns = column_list(X_test);
    } else {
        rows.before_actual = p.on_recorded;
        rows.before_data = scored;
    }
    rows.before_columns = columns.is_none()
                              ? py::object(py::none())
                              : py::module_::import("pandas").attr("DataFrame")(
                                    py::arg("columns") = columns);
    return rows;
}

Pairing pair_train_rows(py::handle self, const char* who) {
    py::object X_train = py::getattr(self, "X_train", py::none());
    py::object y_train = self.attr("y_train");
    std::optional<Trained> record = trained_record(self);
    const bool held = record && y_train.is(record->target);
    if (!record) {
        return pair_rows(self, TRAIN_SIDE, X_train, y_train, false, false, keep(X_train),
                         py::none(), X_train, who);
    }
    auto [recorded, target_table] = recorded_pair(record->table, record->target_table);
    return pair_rows(self, TRAIN_SIDE, X_train, y_train, held, held && record->reassigned,
                     record->target_table, target_table, recorded, who);
}

namespace {

// Whether `target`, the recorded target of a side, pairs by label with the
// rows of `paired` (a Series on its labels, each once) and `table` holds only
// those rows under their labels, their values those of `paired` (the compare
// decide_rows() makes, by label): then taking the target's values at the
// table's labels gives the targets of its rows, in its order.
bool taken_by_label(py::handle target, py::handle paired, py::handle table, py::handle model) {
    py::object series = py::module_::import("pandas").attr("Series");
    if (!py::isinstance(target, series) || !py::hasattr(paired, "index") ||
        !py::hasattr(table, "index") || plain::length_of(table) <= 0) {
        return false;
    }
    py::object labels = paired.attr("index");
    py::object own = target.attr("index");
    py::object rows = table.attr("index");
    if (!vq::eq(own.attr("nlevels"), labels.attr("nlevels")) ||
        !vq::eq(rows.attr("nlevels"), labels.attr("nlevels")) ||
        py::len(own) != py::len(labels) || !vq::truth(labels.attr("is_unique")) ||
        !vq::truth(own.attr("is_unique")) || !vq::truth(own.attr("isin")(labels).attr("all")()) ||
        !vq::truth(rows.attr("isin")(labels).attr("all")())) {
        return false;
    }
    return values_match(table, paired, model, true);
}

}  // namespace

void require_field_rows(py::handle self, const char* who) {
    for (const Side* side : {&TRAIN_SIDE, &TEST_SIDE}) {
        py::object target = self.attr(side->target);
        py::object table = self.attr(side->table);
        const py::ssize_t target_rows = plain::length_of(plain::target_column(target, side->target));
        const py::ssize_t table_rows = plain::length_of(table);
        if (target_rows < 0 || table_rows < 0 || target_rows == table_rows) continue;
        py::object lead = vq::format(
            "{}: the helper's {} has {} rows, but the helper's {} has {}: a target must hold one "
            "value for each row of its table",
            who, side->target, target_rows, side->table, table_rows);
        // the recorded target, and the table whose rows it holds the targets of
        py::object paired;
        if (side->test) {
            std::optional<Scored> record = scored_record(self);
            if (record && target.is(record->target)) paired = as_recorded(record->table);
        } else {
            std::optional<Trained> record = trained_record(self);
            if (record && target.is(record->target)) paired = as_recorded(record->target_table);
        }
        py::object assign = vq::format(
            "assign the targets of {0}'s rows, in {0}'s order, as the helper's {1}.", side->table,
            side->target);
        if (!paired) raise_value_error(vq::format("{}, so {}", lead, assign));
        py::object held = vq::format(
            side->test ? "{} is still the target the model was scored with: it holds the targets "
                         "of the rows the model was scored on"
                       : "{} is still the target the helper was handed or last refitted the model "
                         "with: it holds the targets of the rows of the training table it was "
                         "paired with",
            side->target);
        if (!taken_by_label(target, paired, table, py::getattr(self, "model", py::none()))) {
            raise_value_error(vq::format("{}. {}, not one for each of {}'s rows: {}", lead, held,
                                         side->table, assign));
        }
        raise_value_error(vq::format(
            "{0}. {1}, on their labels, and each row of {2} is one of those rows, under its "
            "label: take the targets of {2}'s rows from it, in {2}'s order, with the helper as "
            "enact, enact.{3} = enact.{3}.loc[enact.{2}.index].",
            lead, held, side->table, side->target));
    }
}

py::object training_target(py::handle self, const char* who) {
    Records* records = records_of(self, false);
    if (records && records->enacting_target) {
        // the removals keep the rows: only their columns go
        py::object X_train = py::getattr(self, "X_train", py::none());
        if (rows_beside(X_train, records->enacting_table) == Rows::same) {
            return records->enacting_target;
        }
    }
    return pair_train_rows(self, who).on_table;
}


void mark_assigned(py::handle self, py::handle name, py::handle value) {
    if (!py::isinstance<py::str>(name)) return;
    const std::string field = py::str(name);
    if (field != "y_test" && field != "y_train") return;
    Records* records = records_of(self, false);
    if (!records) return;
    if (field == "y_test") {
        if (records->test && records->test->target.is(value)) records->test->reassigned = true;
    } else if (records->train && records->train->target.is(value)) {
        records->train->reassigned = true;
    }
}


namespace {

// A kept table as a state carries it: the object and its kept labels.
py::tuple kept_state(const Kept& k) { return py::make_tuple(k.table, k.rows, k.columns); }

Kept kept_from(py::handle state) {
    return Kept{state[py::int_(0)], state[py::int_(1)], state[py::int_(2)]};
}

}  // namespace

py::object records_state(py::handle self) {
    py::object test = py::none();
    py::object train = py::none();
    // a test record whose prediction is no longer the field describes nothing
    if (std::optional<Scored> scored = scored_record(self)) {
        test = py::make_tuple(
            kept_state(scored->table), kept_state(scored->target_table),
            py::bool_(scored->target.is(py::getattr(self, "y_test", py::none()))),
            py::bool_(scored->reassigned));
    }
    if (std::optional<Trained> trained = trained_record(self)) {
        train = py::make_tuple(
            kept_state(trained->table), kept_state(trained->target_table),
            py::bool_(trained->target.is(py::getattr(self, "y_train", py::none()))),
            py::bool_(trained->reassigned));
    }
    return py::make_tuple(test, train);
}

void restore_records(py::handle self, py::handle state, long version) {
    auto field_or_other = [&](py::handle was_field, const char* name) -> py::object {
        if (vq::truth(was_field)) return py::getattr(self, name, py::none());
        return vq::builtin("object")();
    };
    py::object test = state[py::int_(0)];
    py::object train = state[py::int_(1)];
    Records* records = records_of(self, true);
    records->test.reset();
    records->train.reset();
    if (version < 2) {
        // the tables alone: their labels kept as they are now
        if (!test.is_none() && py::hasattr(self, "prediction")) {
            records->test =
                Scored{self.attr("prediction"), keep(test[py::int_(0)]),
                       field_or_other(test[py::int_(2)], "y_test"), keep(test[py::int_(1)])};
        }
        if (!train.is_none()) {
            Kept table = keep(train[py::int_(0)]);
            records->train = Trained{field_or_other(train[py::int_(1)], "y_train"), table, table};
        }
        return;
    }
    // from version 3, whether the target was assigned again through the helper
    auto mark = [&](py::handle side) {
        return version >= 3 && vq::truth(side[py::int_(3)]);
    };
    if (!test.is_none() && py::hasattr(self, "prediction")) {
        records->test = Scored{self.attr("prediction"), kept_from(test[py::int_(0)]),
                               field_or_other(test[py::int_(2)], "y_test"),
                               kept_from(test[py::int_(1)]), mark(test)};
    }
    if (!train.is_none()) {
        records->train = Trained{field_or_other(train[py::int_(2)], "y_train"),
                                 kept_from(train[py::int_(1)]), kept_from(train[py::int_(0)]),
                                 mark(train)};
    }
}

}  // namespace enact_rows
