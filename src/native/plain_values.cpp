#include "plain_values.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace plain {

namespace {

std::string kind_of(py::handle dtype) { return py::str(dtype.attr("kind")); }

bool numeric_kind(py::handle dtype) {
    const std::string kind = kind_of(dtype);
    return kind == "b" || kind == "i" || kind == "u" || kind == "f";
}

// A numpy dtype, as opposed to pandas' extension dtypes.
bool numpy_dtype(py::handle dtype) {
    return py::isinstance(dtype, py::module_::import("numpy").attr("dtype"));
}

// A pandas nullable integer, float or boolean dtype: an extension dtype of a
// numeric kind that names the numpy dtype of its values. (Sparse and
// categorical dtypes are extension dtypes too, but not of this sort.)
bool nullable_numeric(py::handle dtype) {
    if (numpy_dtype(dtype)) return false;
    py::object types = py::module_::import("pandas").attr("api").attr("types");
    if (!vq::truth(types.attr("is_extension_array_dtype")(dtype))) return false;
    if (py::isinstance(dtype, py::module_::import("pandas").attr("CategoricalDtype"))) return false;
    return numeric_kind(dtype) && py::hasattr(dtype, "numpy_dtype");
}

// The numbers of an object array of numbers and booleans (Python's or
// numpy's, which are no numbers.Number), None and pd.NA read as NaN, as
// numpy would make them from the same Python values; null when an item is
// anything else (text, a date, a list) or when no item is a number at all.
py::object object_numbers(py::handle values) {
    py::object np = py::module_::import("numpy");
    py::object arr = np.attr("asarray")(values);
    if (vq::eq(arr.attr("ndim"), py::int_(0))) return py::object();
    py::object number = py::module_::import("numbers").attr("Number");
    py::object numpy_bool = np.attr("bool_");
    py::object na = py::module_::import("pandas").attr("NA");
    py::list items(arr.attr("ravel")().attr("tolist")());
    bool any_number = false;
    const py::ssize_t n = py::len(items);
    for (py::ssize_t i = 0; i < n; ++i) {
        py::object item = items[i];
        if (py::isinstance<py::bool_>(item) || py::isinstance(item, number) ||
            py::isinstance(item, numpy_bool)) {
            any_number = true;
        } else if (item.is_none() || item.is(na)) {
            items[i] = py::float_(NAN);
        } else {
            return py::object();
        }
    }
    if (!any_number) return py::object();
    py::object out = np.attr("array")(items);
    // Decimals, complex numbers or integers beyond 64 bits stay objects
    if (!numeric_kind(out.attr("dtype"))) return py::object();
    return out.attr("reshape")(arr.attr("shape"));
}

// The plain array of `target`, or null when it is to be left as given.
py::object plain_array(py::handle target) {
    if (target.is_none() || !py::hasattr(target, "dtype")) return py::object();
    py::object np = py::module_::import("numpy");
    py::object dtype = target.attr("dtype");
    // numpy's own dtypes hold plain values already, except objects
    if (numpy_dtype(dtype)) {
        if (kind_of(dtype) == "O") return object_numbers(target);
        return py::object();
    }
    if (nullable_numeric(dtype)) {
        if (vq::truth(np.attr("any")(py::module_::import("pandas").attr("isna")(target)))) {
            return target.attr("to_numpy")(py::arg("dtype") = "float64",
                                           py::arg("na_value") = np.attr("nan"));
        }
        return target.attr("to_numpy")(py::arg("dtype") = dtype.attr("numpy_dtype"));
    }
    if (py::isinstance(dtype, py::module_::import("pandas").attr("CategoricalDtype"))) {
        if (!numeric_kind(dtype.attr("categories").attr("dtype"))) return py::object();
        // the categories' values, a missing one as NaN (boolean categories
        // with a missing value come out as objects)
        py::object arr = np.attr("asarray")(target);
        if (numeric_kind(arr.attr("dtype"))) return arr;
        return object_numbers(arr);
    }
    return py::object();
}

// Which columns of a table are read, and how.
enum class Columns {
    nullable,            // pandas' nullable numeric columns
    nullable_and_flags,  // those, and bool columns as int64
    all,                 // every column the target reader reads (values())
};

// `data` with its columns read as `which` says: a copy with the read columns
// replaced, or the very same object when no column needs reading (or when
// `data` is no data frame). Columns of numpy's numeric dtypes are passed
// over without a look at their values.
py::object converted(py::handle data, Columns which) {
    py::object original = py::reinterpret_borrow<py::object>(data);
    py::object pd = py::module_::import("pandas");
    if (!py::isinstance(data, pd.attr("DataFrame"))) return original;
    py::list dtypes(data.attr("dtypes"));
    py::object iloc = data.attr("iloc");
    py::object all_rows = py::slice(py::none(), py::none(), py::none());
    // by position: labels may repeat, and the copy keeps the caller's
    // column order, labels and row labels
    auto column = [&](py::ssize_t i) { return iloc[py::make_tuple(all_rows, py::int_(i))]; };
    std::vector<std::pair<py::ssize_t, py::object>> read;
    const py::ssize_t k = py::len(dtypes);
    for (py::ssize_t i = 0; i < k; ++i) {
        py::handle dtype = dtypes[i];
        py::object arr;
        if (numpy_dtype(dtype)) {
            const std::string kind = kind_of(dtype);
            if (which == Columns::nullable_and_flags && kind == "b") {
                arr = column(i).attr("to_numpy")();
            } else if (which == Columns::all && kind == "O") {
                arr = plain_array(column(i));
            }
        } else if (which == Columns::all || nullable_numeric(dtype)) {
            arr = plain_array(column(i));
        }
        if (!arr) continue;
        if (which == Columns::nullable_and_flags && kind_of(arr.attr("dtype")) == "b") {
            arr = arr.attr("astype")("int64");
        }
        read.emplace_back(i, std::move(arr));
    }
    if (read.empty()) return original;
    py::object copy = data.attr("copy")();
    for (auto& [i, arr] : read) copy.attr("isetitem")(i, arr);
    return copy;
}

// Whether a list or tuple (nested ones looked into) holds None or pd.NA,
// which numpy reads only as objects.
bool holds_missing(py::handle items, py::handle na, int depth) {
    for (py::handle item : items) {
        if (item.is_none() || item.is(na)) return true;
        if (depth > 0 && (PyList_Check(item.ptr()) || PyTuple_Check(item.ptr())) &&
            holds_missing(item, na, depth - 1)) {
            return true;
        }
    }
    return false;
}

// The numbers of a list or tuple that holds None or pd.NA beside numbers
// (what `.tolist()` of a nullable column gives), or null.
py::object listed_numbers(py::handle items) {
    if (!holds_missing(items, py::module_::import("pandas").attr("NA"), 1)) return py::object();
    py::object arr;
    if (!vq::guarded([&] {
            arr = py::module_::import("numpy").attr("array")(items, py::arg("dtype") = "object");
        })) {
        return py::object();
    }
    return object_numbers(arr);
}

}  // namespace

py::object values(py::handle target) {
    py::object given = py::reinterpret_borrow<py::object>(target);
    if (target.is_none()) return given;
    py::object pd = py::module_::import("pandas");
    if (py::isinstance(target, pd.attr("DataFrame"))) return converted(target, Columns::all);
    if (PyList_Check(target.ptr()) || PyTuple_Check(target.ptr())) {
        py::object numbers = listed_numbers(target);
        return numbers ? numbers : given;
    }
    py::object arr = plain_array(target);
    if (!arr) return given;
    if (py::isinstance(target, pd.attr("Series"))) {
        return pd.attr("Series")(arr, py::arg("index") = target.attr("index"),
                                 py::arg("name") = target.attr("name"));
    }
    return arr;
}

py::object table(py::handle data) { return converted(data, Columns::nullable); }

py::object numeric_table(py::handle data) {
    return converted(data, Columns::nullable_and_flags);
}

bool holds_numbers(py::handle values) {
    if (values.is_none()) return false;
    py::object arr;
    if (!vq::guarded([&] { arr = py::module_::import("numpy").attr("asarray")(values); })) {
        return false;
    }
    return numeric_kind(arr.attr("dtype"));
}

py::str dtype_text(py::handle values) {
    py::str text("unknown");
    vq::guarded([&] {
        text = vq::str(py::module_::import("numpy").attr("asarray")(values).attr("dtype"));
    });
    return text;
}

void refuse_target(const char* function, const char* name, py::handle target,
                   const py::str& dtype) {
    const char* cannot = ", so the correlation of the features with the target cannot be computed";
    if (target.is_none()) {
        throw py::value_error(vq::format("{}: no target was given ({} is None){}", function, name,
                                         cannot)
                                  .cast<std::string>());
    }
    throw py::value_error(vq::format("{}: the target does not hold numbers (its values have the "
                                     "data type {}){}; encode its classes as numbers first",
                                     function, dtype, cannot)
                              .cast<std::string>());
}

namespace {

// What a value held as rows of other than one column is, for the refusal,
// and what to pass instead.
struct OtherColumns {
    py::object kind;
    const char* instead = nullptr;
};

const char* const ARRAY_INSTEAD = "(a Series, a one-dimensional array, or an array of that one "
                                  "column)";

// The column of an array of two or more dimensions, or null with `other`
// set. `kind` names the array in the refusal ("an array", "a matrix").
py::object array_column(py::handle arr, const char* kind, OtherColumns& other) {
    py::ssize_t dims = arr.attr("ndim").cast<py::ssize_t>();
    py::tuple shape = arr.attr("shape");
    if (dims == 2 && shape[1].cast<py::ssize_t>() == 1) {
        py::object all = py::slice(py::none(), py::none(), py::none());
        return arr[py::make_tuple(all, py::int_(0))];
    }
    other.kind = dims == 2 ? vq::format("{} of {} columns", kind, shape[1])
                           : vq::format("{} of {} dimensions (shape {})", kind, py::int_(dims),
                                        shape);
    other.instead = ARRAY_INSTEAD;
    return py::object();
}

// A list (or tuple) of rows, each a list or tuple and all of one length:
// the column of rows of one item, null with `other` set for rows of
// another length. A list of anything else is given back as it is.
py::object listed_column(py::handle items, OtherColumns& other) {
    py::object given = py::reinterpret_borrow<py::object>(items);
    py::ssize_t width = -1;
    for (py::handle item : items) {
        if (!PyList_Check(item.ptr()) && !PyTuple_Check(item.ptr())) return given;
        const py::ssize_t size = py::len(item);
        if (width >= 0 && size != width) return given;
        width = size;
    }
    if (width < 0) return given;  // no rows
    const char* instead =
        "(a Series, a one-dimensional array, or a list of the target's values)";
    if (width != 1) {
        other.kind = vq::format("a list of rows of {} items", py::int_(width));
        other.instead = instead;
        return py::object();
    }
    py::object arr = py::module_::import("numpy").attr("asarray")(items);
    py::object column = array_column(arr, "a list that numpy reads as an array", other);
    if (!column) other.instead = instead;
    return column;
}

// `values` read as one column: the column of what is held as n x 1, null
// with `other` set for what is held as rows of other than one column, and
// `values` itself for anything else.
py::object read_column(py::handle values, OtherColumns& other) {
    py::object given = py::reinterpret_borrow<py::object>(values);
    py::object np = py::module_::import("numpy");
    if (py::isinstance(values, np.attr("ndarray"))) {
        if (values.attr("ndim").cast<py::ssize_t>() <= 1) return given;
        // a matrix stays two-dimensional whatever is taken of it
        if (py::isinstance(values, np.attr("matrix"))) {
            return array_column(np.attr("asarray")(values), "a matrix", other);
        }
        return array_column(values, "an array", other);
    }
    if (PyList_Check(values.ptr()) || PyTuple_Check(values.ptr())) {
        return listed_column(values, other);
    }
    if (!py::isinstance(values, py::module_::import("pandas").attr("DataFrame"))) return given;
    py::ssize_t columns = py::len(values.attr("columns"));
    if (columns == 1) {
        py::object all = py::slice(py::none(), py::none(), py::none());
        return values.attr("iloc")[py::make_tuple(all, py::int_(0))];
    }
    other.kind = vq::format("a data frame of {} columns", columns);
    other.instead = "(a Series, or a data frame of that one column)";
    return py::object();
}

}  // namespace

py::object one_column(py::handle values) {
    OtherColumns other;
    py::object column = read_column(values, other);
    return column ? column : py::reinterpret_borrow<py::object>(values);
}

py::object target_column(py::handle target, const char* name) {
    OtherColumns other;
    py::object column = read_column(target, other);
    if (column) return column;
    throw py::value_error(vq::format("{} must hold one target column, but it is {}: pass the "
                                     "target's column alone {}.",
                                     name, other.kind, other.instead)
                              .cast<std::string>());
}

py::ssize_t length_of(py::handle values) {
    py::ssize_t n = -1;
    vq::guarded([&] { n = py::len(values); });
    return n;
}

namespace {

// Whether `labels` are 0, 1, ..., n-1 in this order: what a RangeIndex from a
// fresh frame or a reset_index(drop=True) holds.
bool counts_up(py::handle labels) {
    py::object range = py::module_::import("pandas").attr("RangeIndex")(py::len(labels));
    return vq::truth(labels.attr("equals")(range));
}

}  // namespace

// Counted, not sorted: labels of mixed types do not sort.
bool same_repeated_labels(py::handle labels, py::handle rows) {
    if (py::len(labels) != py::len(rows) || vq::truth(labels.attr("is_unique"))) return false;
    if (!vq::eq(labels.attr("nlevels"), rows.attr("nlevels"))) return false;
    py::object counts = labels.attr("value_counts")(py::arg("sort") = false, py::arg("dropna") = false);
    py::object table_counts =
        rows.attr("value_counts")(py::arg("sort") = false, py::arg("dropna") = false);
    if (py::len(counts) != py::len(table_counts)) return false;
    if (!vq::truth(counts.attr("index").attr("isin")(table_counts.attr("index")).attr("all")())) {
        return false;
    }
    py::object matched = table_counts.attr("reindex")(counts.attr("index"));
    return vq::truth(counts.attr("eq")(matched).attr("all")());
}

bool is_labelled(py::handle values) {
    py::object pd = py::module_::import("pandas");
    return py::isinstance(values, py::make_tuple(pd.attr("Series"), pd.attr("DataFrame")));
}

RowLabels row_labels(py::handle values, py::handle table) {
    if (!is_labelled(values) || !is_labelled(table)) return RowLabels::unlabelled;
    py::object labels = values.attr("index");
    py::object rows = table.attr("index");
    if (vq::truth(labels.attr("equals")(rows))) return RowLabels::same;
    // a flat index and a multi-level one share no label
    if (!vq::eq(labels.attr("nlevels"), rows.attr("nlevels"))) return RowLabels::other;
    // unique labels as many as the rows, all of them the table's: the same
    // set (the rows are then unique too)
    if (py::len(labels) == py::len(rows) && vq::truth(labels.attr("is_unique")) &&
        vq::truth(labels.attr("isin")(rows).attr("all")())) {
        // the same set, one side counting up: the other is a shuffle of the
        // numbers a reset gives
        if (counts_up(labels) || counts_up(rows)) return RowLabels::uncertain;
        return RowLabels::reordered;
    }
    if (same_repeated_labels(labels, rows)) return RowLabels::repeated;
    return RowLabels::other;
}

namespace {

// The words by which the reports know a pairing refusal (pairing_cause):
// those of the two messages here, of the routine's refusal of a field read
// in an order data no longer has, and of the measures' refusal of a series
// on other labels.
const char* const CANNOT_BE_KNOWN = "how their rows pair cannot be known";
const char* const CANNOT_BE_PAIRED = "the two cannot be paired";
// the refusals of labelled values in two orders beside no labels of theirs
const char* const ON_ONE_SET = "are on one set of row labels in two orders";
const char* const PAIRING_WORDS[] = {
    CANNOT_BE_KNOWN,
    CANNOT_BE_PAIRED,
    "has no row labels and is read in the order data had",
    "is a series whose row labels are not those of",
    ON_ONE_SET,
};

}  // namespace

py::str uncertain_pairing(const char* who, const char* name, const char* table_name,
                          Fixes fixes) {
    // the array alone where the call reads it by position; the two reset
    // alike wherever the call needs labels or a table (a data frame)
    py::str reset = fixes == Fixes::by_position
                        ? vq::format("{0}.to_numpy(), read by position, or "
                                     "{0}.reset_index(drop=True) with "
                                     "{1}.reset_index(drop=True)",
                                     name, table_name)
                        : vq::format("{0}.reset_index(drop=True) with {1}.reset_index(drop=True)",
                                     name, table_name);
    return vq::format(
        "{0}: the row labels of {1} and of {2} are 0 to n-1, in order on one side only: "
        "reordered or reset, {3}. If {1} kept its labels, pass {1}.loc[{2}.index]; if one of "
        "the two was reset, pass {4}.",
        who, name, table_name, CANNOT_BE_KNOWN, reset);
}

py::str repeated_pairing(const char* who, const char* name, const char* table_name) {
    return vq::format(
        "{0}: {1} holds the row labels of {2} in another order, some of them more than once: a "
        "label held twice does not tell its rows apart, so {3}. Pass {1} in {2}'s order, or "
        "give the rows labels of their own before either is reordered, other than 0 to n-1 (a "
        "reorder of those cannot be told from a reset): "
        "{2}.reset_index(drop=True).rename(index=\"r{{}}\".format), the same on {1}, and "
        "{2}'s new labels to every other row value beside them.",
        who, name, table_name, CANNOT_BE_KNOWN);
}

py::object in_table_order(py::handle values, py::handle table, const char* who,
                          const char* name, const char* table_name, Fixes fixes) {
    switch (row_labels(values, table)) {
    case RowLabels::reordered:
        return values.attr("reindex")(py::arg("index") = table.attr("index"));
    case RowLabels::uncertain:
        throw py::value_error(
            uncertain_pairing(who, name, table_name, fixes).cast<std::string>());
    case RowLabels::repeated:
        throw py::value_error(repeated_pairing(who, name, table_name).cast<std::string>());
    default:
        return py::reinterpret_borrow<py::object>(values);
    }
}

py::object on_table_labels(py::handle values, py::handle table) {
    py::object pd = py::module_::import("pandas");
    py::object given = py::reinterpret_borrow<py::object>(values);
    if (!is_labelled(table)) return given;
    if (length_of(values) != py::len(table.attr("index"))) return given;
    if (py::isinstance(values, pd.attr("Series"))) {
        py::object relabelled = values.attr("copy")(py::arg("deep") = false);
        relabelled.attr("index") = table.attr("index");
        return relabelled;
    }
    return pd.attr("Series")(values, py::arg("index") = table.attr("index"));
}

namespace {

// Whether `value` is held as rows of two or more columns (class
// probabilities, a prediction of several outputs): what np.asarray makes of
// it is two-dimensional and wider than one column. An n x 1 array, a
// one-column frame, a list of one-item lists and anything flat are one
// column.
bool of_columns(py::handle value) {
    if (!value) return false;
    bool columns = false;
    vq::guarded([&] {
        py::object shape = py::module_::import("numpy").attr("shape")(value);
        columns = py::len(shape) == 2 && shape[py::int_(1)].cast<py::ssize_t>() > 1;
    });
    return columns;
}

// The values first (np.ravel, np.asarray): a series or frame given to
// pd.Series or pd.DataFrame with an index is reindexed by its own labels, not
// labelled. np.ravel reads a value of one column held as n x 1 (an array, a
// frame, a list of one-item lists) as that column, which pd.Series takes,
// where np.asarray would keep it two-dimensional.
py::str series_fix(const char* name) {
    return vq::format("pd.Series(np.ravel({}), index=X.index)", name);
}

py::str frame_fix(const char* name) {
    return vq::format("pd.DataFrame(np.asarray({}), index=X.index)", name);
}

}  // namespace

py::str labelling_fix(const char* name, py::handle value) {
    return of_columns(value) ? frame_fix(name) : series_fix(name);
}

py::str unpaired_rows(const char* who, const char* ordered, const char* positional,
                      const char* table_name, py::handle positional_value) {
    return vq::format(
        "{0}: {1} is on the labels of {3} in another order, {2} read by position: {4}. Give {2} "
        "the labels of the rows X it was computed on, {5}, or, if {3} is not in the order {2} "
        "was computed in, pass {3} in that order.",
        who, ordered, positional, table_name, CANNOT_BE_PAIRED,
        labelling_fix(positional, positional_value));
}

bool pairing_cause(const py::str& cause) {
    for (const char* words : PAIRING_WORDS) {
        if (vq::truth(cause.attr("__contains__")(py::str(words)))) return true;
    }
    return false;
}

namespace {

// Whether a value whose labels stand to the table's as `labels` is read by
// position: one on other labels, or anything with rows beside a table that
// carries no labels (a number or anything else without rows is not).
bool by_position(py::handle value, RowLabels labels) {
    return labels == RowLabels::other ||
           (labels == RowLabels::unlabelled && length_of(value) >= 0);
}

}  // namespace

void in_one_order(std::vector<RowValue>& values, py::handle table, const char* who,
                  const char* table_name) {
    const RowValue* ordered = nullptr;
    const RowValue* positional = nullptr;
    for (RowValue& v : values) {
        if (v.value.is_none()) continue;
        const RowLabels labels = row_labels(v.value, table);
        switch (labels) {
        case RowLabels::uncertain:
            throw py::value_error(
                uncertain_pairing(who, v.name, table_name).cast<std::string>());
        case RowLabels::repeated:
            throw py::value_error(repeated_pairing(who, v.name, table_name).cast<std::string>());
        case RowLabels::reordered:
            if (!ordered) ordered = &v;
            break;
        default:
            if (!positional && by_position(v.value, labels)) positional = &v;
            break;
        }
    }
    if (!ordered) return;
    if (positional) {
        throw py::value_error(
            unpaired_rows(who, ordered->name, positional->name, table_name, positional->value)
                .cast<std::string>());
    }
    for (RowValue& v : values) {
        if (v.value.is_none()) continue;
        v.value = in_table_order(v.value, table, who, v.name, table_name);
    }
}

namespace {

// Whether two values' row labels are one set: the same labels in the same
// order, or as many unique labels on each side, all of them the other's.
bool one_label_set(py::handle labels, py::handle others) {
    if (vq::truth(labels.attr("equals")(others))) return true;
    if (!vq::eq(labels.attr("nlevels"), others.attr("nlevels"))) return false;
    return py::len(labels) == py::len(others) && vq::truth(labels.attr("is_unique")) &&
           vq::truth(others.attr("is_unique")) &&
           vq::truth(labels.attr("isin")(others).attr("all")());
}

// One set of row labels among the values of a call: the first value on it
// and whether any other value holds its labels in another order.
struct LabelSet {
    size_t first;
    bool ordered_apart;
};

// The set of each value (-1 for a value that is no series or frame), the
// sets in the order their first values come.
std::vector<int> label_sets(const std::vector<RowValue>& values, std::vector<LabelSet>& sets) {
    std::vector<int> set_of(values.size(), -1);
    for (size_t i = 0; i < values.size(); ++i) {
        if (values[i].value.is_none() || !is_labelled(values[i].value)) continue;
        py::object labels = values[i].value.attr("index");
        for (size_t s = 0; s < sets.size() && set_of[i] < 0; ++s) {
            py::object first = values[sets[s].first].value.attr("index");
            if (!one_label_set(labels, first)) continue;
            set_of[i] = static_cast<int>(s);
            if (!vq::truth(labels.attr("equals")(first))) sets[s].ordered_apart = true;
        }
        if (set_of[i] < 0) {
            set_of[i] = static_cast<int>(sets.size());
            sets.push_back({i, false});
        }
    }
    return set_of;
}

// The first value of set `s` whose labels are in another order than those
// of the set's first value.
size_t first_apart(const std::vector<RowValue>& values, const std::vector<int>& set_of,
                   const std::vector<LabelSet>& sets, size_t s) {
    py::object first = values[sets[s].first].value.attr("index");
    for (size_t i = 0; i < values.size(); ++i) {
        if (set_of[i] == static_cast<int>(s) &&
            !vq::truth(values[i].value.attr("index").attr("equals")(first))) {
            return i;
        }
    }
    return sets[s].first;
}

}  // namespace

// Kept short, each fix under its condition: the reports show a cause up to
// 300 characters.
py::str unordered_labels(const char* who, const char* first, const char* second,
                         const char* table_name) {
    return vq::format(
        "{0}: {1} and {2} are on one set of row labels in two orders, {3} on none: its order is "
        "unknown. If {3} follows {1}, pass {2}.loc[{1}.index]; if {2}, {1}.loc[{2}.index].",
        who, first, second, table_name);
}

py::str outside_labels(const char* who, const char* first, const char* second,
                       const char* outside, py::handle outside_value) {
    return vq::format(
        "{0}: {1} and {2} are on one set of row labels in two orders, {3} on none. Give {3} the "
        "labels of its rows X, {4}, or if it follows {1}, pass {2}.loc[{1}.index].",
        who, first, second, outside, labelling_fix(outside, outside_value));
}

py::str two_label_sets(const char* who, const char* first, const char* second,
                       const char* third, const char* fourth) {
    return vq::format(
        "{0}: {1} and {2} are on one set of row labels in two orders, {3} and {4} on another: "
        "the two pair with nothing. Give every row value v the labels of its rows X, "
        "{5} for a value of one column, {6} for one of more.",
        who, first, second, third, fourth, series_fix("v"), frame_fix("v"));
}

namespace {

// The sets of row labels among `values` that hold values in different
// orders, in the order they come; `set_of` and `sets` as label_sets() gives
// them.
std::vector<int> read_sets_apart(const std::vector<int>& set_of,
                                 const std::vector<LabelSet>& sets,
                                 const std::vector<size_t>& read) {
    std::vector<int> apart;
    for (size_t i : read) {
        const int s = set_of[i];
        if (s >= 0 && sets[s].ordered_apart &&
            std::find(apart.begin(), apart.end(), s) == apart.end()) {
            apart.push_back(s);
        }
    }
    return apart;
}

// Two row values on one set of labels, some held more than once, in two
// orders: a label held twice does not say which row of the one is which of
// the other, so neither label nor position pairs them. ValueError naming
// both, where one of them is among those the call reads (`read`).
void refuse_repeated_apart(const std::vector<RowValue>& values, const std::vector<size_t>& read,
                           const char* who) {
    auto repeating = [&](size_t i) {
        const py::object& v = values[i].value;
        return v && !v.is_none() && is_labelled(v) &&
               !vq::truth(v.attr("index").attr("is_unique"));
    };
    for (size_t i : read) {
        if (!repeating(i)) continue;
        for (size_t j = 0; j < values.size(); ++j) {
            if (j == i || !repeating(j)) continue;
            if (row_labels(values[i].value, values[j].value) != RowLabels::repeated) continue;
            const size_t first = std::min(i, j), second = std::max(i, j);
            throw py::value_error(
                repeated_pairing(who, values[second].name, values[first].name)
                    .cast<std::string>());
        }
    }
}

}  // namespace

void paired_by_label_sets(std::vector<RowValue>& all, const std::vector<size_t>& read,
                          const char* who) {
    refuse_repeated_apart(all, read, who);
    std::vector<LabelSet> sets;
    const std::vector<int> set_of = label_sets(all, sets);
    const std::vector<int> apart = read_sets_apart(set_of, sets, read);
    if (apart.empty()) return;
    auto first_of = [&](int s) { return all[sets[s].first].name; };
    auto apart_of = [&](int s) { return all[first_apart(all, set_of, sets, s)].name; };
    if (apart.size() > 1) {
        throw py::value_error(two_label_sets(who, first_of(apart[0]), apart_of(apart[0]),
                                             first_of(apart[1]), apart_of(apart[1]))
                                  .cast<std::string>());
    }
    const int s = apart[0];
    for (size_t i : read) {
        if (set_of[i] == s || all[i].value.is_none() || length_of(all[i].value) < 0) continue;
        throw py::value_error(
            outside_labels(who, first_of(s), apart_of(s), all[i].name, all[i].value)
                .cast<std::string>());
    }
    py::object order = all[sets[s].first].value.attr("index");
    for (size_t i : read) {
        if (set_of[i] == s && !vq::truth(all[i].value.attr("index").attr("equals")(order))) {
            all[i].value = all[i].value.attr("reindex")(py::arg("index") = order);
        }
    }
}

void paired_rows(std::vector<RowValue>& all, const std::vector<size_t>& read, py::handle table,
                 const char* who, const char* table_name) {
    if (table.is_none()) {
        paired_by_label_sets(all, read, who);
        return;
    }
    std::vector<RowValue> values;
    for (size_t i : read) values.push_back(all[i]);
    in_one_order(values, table, who, table_name);
    // a value put in the table's order before, beside one read by position
    const RowValue* ordered = nullptr;
    const RowValue* positional = nullptr;
    for (const RowValue& v : values) {
        if (v.value.is_none()) continue;
        const RowLabels labels = row_labels(v.value, table);
        if (v.reordered && labels == RowLabels::same && !ordered) ordered = &v;
        if (!positional && by_position(v.value, labels)) positional = &v;
    }
    if (ordered && positional) {
        throw py::value_error(
            unpaired_rows(who, ordered->name, positional->name, table_name,
                          positional->value).cast<std::string>());
    }
    for (size_t k = 0; k < read.size(); ++k) all[read[k]].value = values[k].value;
    // the series and frames that the table does not pair by label
    std::vector<RowValue> kept_apart;
    std::vector<size_t> at;  // their positions in `all`
    for (size_t i = 0; i < all.size(); ++i) {
        const RowValue& v = all[i];
        if (v.value.is_none() || !is_labelled(v.value)) continue;
        const RowLabels labels = row_labels(v.value, table);
        if (labels == RowLabels::other || labels == RowLabels::unlabelled) {
            kept_apart.push_back(v);
            at.push_back(i);
        }
    }
    std::vector<size_t> read_apart;
    for (size_t k = 0; k < at.size(); ++k) {
        if (std::find(read.begin(), read.end(), at[k]) != read.end()) read_apart.push_back(k);
    }
    refuse_repeated_apart(kept_apart, read_apart, who);
    std::vector<LabelSet> sets;
    const std::vector<int> set_of = label_sets(kept_apart, sets);
    const std::vector<int> apart = read_sets_apart(set_of, sets, read_apart);
    if (apart.empty()) return;
    const int s = apart[0];
    const size_t second = first_apart(kept_apart, set_of, sets, s);
    throw py::value_error(unordered_labels(who, kept_apart[sets[s].first].name,
                                           kept_apart[second].name, table_name)
                              .cast<std::string>());
}

void paired_rows(std::vector<RowValue>& values, py::handle table, const char* who,
                 const char* table_name) {
    std::vector<size_t> read(values.size());
    for (size_t i = 0; i < read.size(); ++i) read[i] = i;
    paired_rows(values, read, table, who, table_name);
}

}  // namespace plain
