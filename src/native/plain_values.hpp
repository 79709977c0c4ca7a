// Targets, probabilities and feature tables as notebook users hold them.
//
// `convert_dtypes()`, `astype("Int64")` and the like give pandas' nullable
// columns, whose values numpy sees as objects (pd.NA among them), and a
// target built by hand may mix numbers with booleans in an object column.
// The libraries read neither as numbers, so every routine, measure, check
// and enactment reads them through these readers first: the values come out
// as the plain numpy array the same numbers would make (int64, float64 or
// bool), a missing value as NaN. Anything else comes back as it was given,
// the very same object, so the callers' own rules still decide about it.
// (A caller that wants one float64 matrix of a whole table, as the pseudo R
// squares do, has pandas fill it from the columns of numbers, nullable and
// bool ones included, reads its object columns as float() reads each
// number, Decimals among them, and reads only its other columns here.)
#pragma once

#include <vq.hpp>

#include <vector>

namespace plain {
namespace py = pybind11;

// The plain values of a target or a vector of probabilities:
// - a pandas nullable integer, float or boolean column;
// - a categorical whose categories are numbers or booleans;
// - an object array (or column) of numbers and booleans (Python's or
//   numpy's), with None or pd.NA for a missing value;
// - a list or tuple of numbers holding None or pd.NA (what `.tolist()` of a
//   nullable column gives);
// - a data frame (a target kept as `df[["y"]]`) with such columns.
// A Series comes back as a new Series on the same row labels and name, and a
// data frame as a copy with those columns read, so that whatever pairs them
// by label still does; anything else as a numpy array of the same shape.
// Everything else is returned unchanged.
py::object values(py::handle target);

// A feature table whose nullable numeric or boolean columns are read as
// their plain values: a copy with those columns converted, the caller's
// table untouched. A table without such columns, and anything that is not
// a data frame, is returned unchanged (the same object).
py::object table(py::handle data);

// A feature table read as one matrix of numbers: as `table()`, and its bool
// columns (numpy bool, or `boolean` without a missing value) as the integers
// 0 and 1. Beside numbers a bool column turns the table's `values` into
// objects, which no least-squares fit reads; as 0 and 1 every statistic of
// the column is the one it has as a flag.
py::object numeric_table(py::handle data);

// Whether `values` (after `values()`) holds numbers: a numpy or pandas dtype
// of kind bool, integer or float. Anything without such a dtype (text,
// objects, None) does not.
bool holds_numbers(py::handle values);

// The data type of `values` as numpy reads it, for messages ("unknown" when
// numpy cannot read it).
py::str dtype_text(py::handle values);

// The ValueError of a function that correlates features with a target that
// it cannot read as numbers: `name` is the target's parameter, None when no
// target was given; `dtype` the data type the target's values have.
[[noreturn]] void refuse_target(const char* function, const char* name, py::handle target,
                                const py::str& dtype);

// What numpy and pandas hold as n x 1, read as its one column:
// - a one-column data frame (`df[["y"]]`): a Series on the frame's row
//   labels, named after the column;
// - an n x 1 array (`df[["y"]].values`, a model's predictions on a target
//   fitted as such a frame) or an n x 1 np.matrix: a one-dimensional view of
//   its column (a matrix is read through its array: its [:, 0] stays n x 1);
// - a list or tuple of one-item lists or tuples (`.reshape(-1, 1).tolist()`):
//   the one-dimensional array numpy makes of its items.
// Anything else, of other than one column too, is returned unchanged, the
// very same object.
py::object one_column(py::handle values);

// A target read as one_column() reads it. One that is held as rows of other
// than one column (a frame, an array, a matrix or a list of rows of more or
// no columns, or an array of more than two dimensions) is no target:
// ValueError naming `name`, the parameter it was passed as, and what it is.
// Anything else (a Series, a one-dimensional array, a list) is returned
// unchanged, the very same object.
py::object target_column(py::handle target, const char* name);

// The number of entries of `values` along its first axis (a table's or a
// target's rows), or -1 where it has none (None, a number): such values are
// left to the errors of the steps that read them.
py::ssize_t length_of(py::handle values);

// How the row labels of a series or data frame handed in beside a table
// stand to the table's own: pandas pairs the two by label, everything else
// pairs them by position.
enum class RowLabels {
    unlabelled,  // not a series or data frame, or no table (array) beside it
    same,        // the table's labels in the table's order
    reordered,   // the table's labels, each once, in another order
    uncertain,   // as reordered, but one side's labels are 0 ... n-1 in order:
                 // they may have been reset after the other side was
                 // reordered (pair by position) or kept from before (pair by
                 // label), and nothing tells the two apart
    repeated,    // the table's labels, each as many times, some of them more
                 // than once, in another order: a label held twice does not
                 // say which of its rows is which, so they pair neither by
                 // label nor by position
    other,       // anything else: other, missing or extra labels (repeated or
                 // not), read by position
};
RowLabels row_labels(py::handle values, py::handle table);

// Whether `labels`, some of which are held more than once, are the labels of
// `rows` (row indexes both), in the same or another order: each label as
// many times on both sides.
bool same_repeated_labels(py::handle labels, py::handle rows);

// Whether `values` carries row labels: a pandas Series or DataFrame.
bool is_labelled(py::handle values);

// The fixes a message of an uncertain pairing can name: the ones that work
// wherever a value on labels is read by label, and, where the call reads an
// array by position, that one too.
enum class Fixes {
    by_position,  // the value may be passed as an array, read by position
    labelled,     // the call needs the value as a series (or frame)
};

// The message of a value whose labels stand to the table's as `uncertain`:
// it names both and, each under its condition, the ways to say how they
// pair that work in the call `who` (which leads it): the value put in the
// table's order if it kept its labels; if one of the two was reset, both
// reset alike, or (Fixes::by_position) the value's array alone.
py::str uncertain_pairing(const char* who, const char* name, const char* table_name,
                          Fixes fixes = Fixes::by_position);

// The message of a value whose labels stand to the table's as `repeated`
// (`table_name` may name another value whose labels it holds): it names both
// and the ways to pass them that pair.
py::str repeated_pairing(const char* who, const char* name, const char* table_name);

// `values` in the table's row order where its labels are exactly the table's
// (unique, the same set) in another order, so that a target or probabilities
// kept in a shuffled order pair with the rows they belong to, as they do
// wherever pandas aligns them; the table is a data frame (or series). Where
// that order cannot be known (RowLabels::uncertain) it raises ValueError
// (uncertain_pairing(), naming `values` as `name` and the table as
// `table_name`, with the fixes `fixes` allows), and so it does where labels
// held twice are in another order (RowLabels::repeated, repeated_pairing()).
// Every other input is returned unchanged, the very same object, and is
// paired by position as before.
py::object in_table_order(py::handle values, py::handle table, const char* who,
                          const char* name, const char* table_name,
                          Fixes fixes = Fixes::by_position);

// `values` read by position and given the table's row labels, for a step
// that pairs by label: a series as a shallow copy on the table's labels, an
// array or a list as a series on them. Where the table has no labels or
// `values` another number of rows, `values` itself.
py::object on_table_labels(py::handle values, py::handle table);

// One row value of a call: the parameter it was given as and its value.
struct RowValue {
    const char* name;
    py::object value;
    // given on the table's labels in another order and since put in the
    // table's order: it pairs with a value read by position no more than
    // before (paired_rows())
    bool reordered = false;
};

// The row values of one call read in one order beside `table`, in place:
// each as in_table_order() reads it (None left as it is). Where one value is
// on the table's labels in another order and another is read by position
// (an array, a list, or a series or frame on other labels), nobody can know
// in which order the second was computed, so nothing pairs them: ValueError
// naming both and how to pass them in one order.
void in_one_order(std::vector<RowValue>& values, py::handle table, const char* who,
                  const char* table_name);

// The expression that gives the value `name` the labels of the rows X it
// was computed on, in the shape `value` is held in: a series of its values
// for a value of one column, however held (flat, n x 1, a one-column frame,
// a list of one-item lists), pd.Series(np.ravel(name), index=X.index); a
// frame for one of two or more columns, pd.DataFrame(np.asarray(name),
// index=X.index). The series form where `value` is not given.
py::str labelling_fix(const char* name, py::handle value = py::handle());

// The message of that refusal: `ordered` is on the table's labels in another
// order, `positional` is read by position. It advises giving `positional`
// the labels of its rows (labelling_fix(), in the shape of
// `positional_value`), or, where the table is not in the order `positional`
// was computed in, passing it in that order.
py::str unpaired_rows(const char* who, const char* ordered, const char* positional,
                      const char* table_name, py::handle positional_value = py::handle());

// Whether `cause`, an error's text as a report writes it, is one of the
// pairing refusals (the two messages above, and the others that say how a
// value's rows pair with a table's): the reports show these whole, as their
// fixes are what the reader is to follow.
bool pairing_cause(const py::str& cause);

// The row values of one call beside `table`, read as in_one_order() reads
// them, and compared with each other as well where the table cannot pair
// them: values on row labels the table does not carry (a frame on other
// labels, an array, a list) are read by position, so two of them on one set
// of labels in different orders cannot both follow the table's rows
// (ValueError, unordered_labels()). A value marked `reordered` counts as on
// the table's labels in another order. With no table (None) the values are
// read as paired_by_label_sets() reads them.
void paired_rows(std::vector<RowValue>& values, py::handle table, const char* who,
                 const char* table_name);

// The same for the row values of a whole routine, `all` in the order its
// fields rank (predicted, actual, predicted_probability,
// two_class_probability, cluster_centroids), of which one call reads those
// at the positions `read`, in place: every call judges its values by all of
// them, so that every call of a routine pairs the same rows.
void paired_rows(std::vector<RowValue>& all, const std::vector<size_t>& read,
                 py::handle table, const char* who, const char* table_name);

// The row values of a routine without a table, as paired_rows() takes them.
// The series and frames among them are grouped by their set of row labels.
// Where a set holds values in different orders, the values of it that the
// call reads are paired by label, in the order of the first of the set in
// `all`; a value of the call outside that set (an array, a list, a series on
// other labels) beside one of it, or values of two such sets, cannot be
// paired: ValueError (outside_labels(), two_label_sets()). Two values on one
// set of labels held more than once, in two orders, pair neither way
// (ValueError, repeated_pairing()); so it is for the values paired_rows()
// finds on labels its table does not carry. Values in one order, and values
// without rows, are read as they are.
void paired_by_label_sets(std::vector<RowValue>& all, const std::vector<size_t>& read,
                          const char* who);

// The messages of those refusals: `first` is the first value of a set,
// `second` one of it in another order.
py::str unordered_labels(const char* who, const char* first, const char* second,
                         const char* table_name);
// `outside` (its value `outside_value`) is given the labels of its rows in
// its own shape (labelling_fix()); every value of two sets is named both
// forms, each under its shape.
py::str outside_labels(const char* who, const char* first, const char* second,
                       const char* outside, py::handle outside_value = py::handle());
py::str two_label_sets(const char* who, const char* first, const char* second,
                       const char* third, const char* fourth);

}  // namespace plain
