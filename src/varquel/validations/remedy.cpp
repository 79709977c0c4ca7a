// Recommendation enactment: applies the validation recommendations to a
// fitted model. EnactHelper holds the model with its train and test tables
// and removes flagged columns from both tables; Enact refits the model on the
// reduced training table and writes a before-and-after Markdown report with
// PNG charts under ./Enacting_Reports, one method per model family.
//
// Every library and every module-level name (os, datetime, plt, np, pd,
// display, Markdown, MdUtils, ValidationRoutine and the text constants) is
// read from this module's namespace when a method runs, so rebinding one
// takes effect at the next call.
//
// The helper's prediction, probability and weight fields always hold the
// current model's answers: taken at construction on the test table handed
// over, and again after each refit on the reduced one, each time on the
// test table on the columns the model was fitted on, in their order (its
// feature_names_in_: columns it was never fitted on are left out), or in the
// training table's order for a model fitted without column names when the
// test table holds those columns in another order: the model answers by
// position, and the caller's table is not changed. A test table handed over
// that lacks some of the model's columns is refused where the model would
// read other columns in their place (ask_handed_over), and an enactment
// refuses tables that do not hold the same columns (refuse_other_columns).
// The before routine reads them on the test table they were taken on, so a model is
// measured as it is held, whatever the caller removed by hand since or an
// earlier enactment refitted. The test target they were taken with pairs
// with those rows as it did then, while y_test is still that object, and is
// carried onto the test table as the caller changed it since: by label where
// it holds those rows (labels each once, in any order), row for row where it
// holds them under other labels in their order (its values those scored, row
// for row); a target assigned since pairs with the current test table, then
// by label with the rows scored. A test table of other rows has the model as
// held asked again on it, beside a target assigned since. The training
// target pairs with X_train by the same rule (pair_rows), against the
// table it was handed over with, or was last read beside when assigned since;
// every step reads it as the enactment decided when it started. Whatever
// cannot be paired by that rule is refused when the enactment starts, naming
// the target: labels held twice in another order, a target read by position
// beside the recorded rows (or some of them) in another order, the recorded
// target beside other rows. The records travel with copies of the helper
// (__getstate__). A training table that is not a data frame,
// and a test table that is not one beside it, are refused at construction,
// and so is a target frame or array of more than one column; a target kept
// as a one-column frame or an n x 1 array is read as that column everywhere
// (the fields keep what was passed).
//
// The removals take columns out by their labels: a check's text name stands
// for the label whose text it is, and the target pass reads each cell of the
// target-correlation table as the table's names, in column order, whose ","
// join it is, so a label that holds "," (a dummy column of a text value with
// a comma) is removed whole.
//
// A removal changes the helper's tables all at once or not at all, and never
// leaves them without a feature column; a check that could not run raises
// ValueError, naming its cause, instead of passing for one that found
// nothing. An enactment first reads every attribute it will need and
// refuses a classifier's target that is not two classes coded 0 and 1, so
// these fail it before anything changes, and so do a table that holds a
// column label more than once (a removal by label would take out every
// column of it), a target not of its table's length and a target whose rows
// cannot be paired with its table's.
// Every step reads y_train in X_train's row order and y_test in X_test's
// (pair_rows), and the columns in the order the model was fitted on
// (in_fitted_order): the passes, the positional settings, the refit, the
// after routine and the tables the helper keeps. The refitted model is scored
// on the test table in the training table's column order, which the helper
// then keeps. A refit that fails raises an error of the library error's type,
// naming the columns the enactment removed, with the library's error as its
// cause.
//
// An enactment is done when its report is written. Until then any failure,
// an error or an interrupt, in the before charts, the removals, the refit,
// the scoring of the refitted model or the writing of the report, puts back
// the helper's tables and stored values and the caller's model as they were:
// the state (the instance __dict__) of the model and of every estimator
// reachable from it (an object whose class has a fit beside a get_params,
// predict, predict_proba, decision_function, transform, score or a
// __getattr__ of its own, as model_state.hpp says; a scipy distribution
// among a search's settings is none) through the instance attributes of
// estimators and the lists, tuples and dicts they hold (a pipeline's steps,
// a wrapper's inner model, a search's best estimator, an ensemble's fitted
// estimators) is copied when
// the enactment starts and restored, each into the same object, so the
// objects the caller holds are still the model's, as they were fitted
// (model_state.hpp; one held in an array comes back as an equal copy; the
// slots of a class with __slots__ are state too; modules and numpy's global
// random state are shared, not copied). A model whose state cannot be
// copied, or put back, is refused then, before anything is drawn or
// written. A failure also removes the chart and report files the call had
// written, and the ./Enacting_Reports directory it made when nothing else
// is in it, and closes the figures it had opened, and only those: a figure
// open before it started stays open. The target type it set stays set. The error then reaches the caller
// unchanged. Once the report is written, a failure to show it keeps the
// report and the changes. Every chart it keeps is linked by its report: one
// that removes nothing keeps no chart.
#include "enact_rows.hpp"

#include <chi_square_inputs.hpp>
#include <class_labels.hpp>
#include <column_positions.hpp>
#include <model_state.hpp>
#include <plain_values.hpp>
#include <report_support.hpp>
#include <report_values.hpp>
#include <routine_support.hpp>
#include <vq.hpp>

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace py = pybind11;

namespace {

using namespace enact_rows;

vq::Namespace ns;

const char* const MODULE = "varquel.validations.remedy";

const char* const EMPTY_LIST = "Empty_list";
const char* const REPORTS_ENTRY = "Enacting_Reports";

// --------------------------------------------------------------- texts

const char* const SPARSITY_DOC =
    "\n"
    "        This function removes the columns that have greater than 40 percent of sparse "
    "values and stores the new data in the object.\n"
    "        :return: List - name of sparse columns\n"
    "        ";
const char* const CORRELATION_DOC =
    "\n"
    "        This function removes the columns that have high correlation within themselves as "
    "well as columns that have very less correlation with the target and stores the new data "
    "in the object.\n"
    "        :return: List - list of lists with name of sparse columns with respect to different "
    "correlation methods\n"
    "        ";
const char* const SKEW_DOC =
    "\n"
    "        This function removes the column that has skewed values which affect the "
    "regression\n"
    "        :return: List - list of column names\n"
    "        ";
const char* const KURTOSIS_DOC =
    "\n"
    "        This function removes the column that has kurtosis values higher than the "
    "recommended range which affect the regression\n"
    "        :return: List - list of column names\n"
    "        ";
const char* const LOGISTIC_DOC =
    "\n"
    "        This function implements the recommendation given by Varquel for the logistic "
    "regression model and stores and generates a new enact report which is displayed to the "
    "user of the changes made and the imporevements in metrics and visualizations.\n"
    "        ";
const char* const LINEAR_DOC =
    "\n"
    "        This function implements the recommendation given by Varquel for the linear "
    "regression type models and stores and generates a new enact report which is displayed to "
    "the user of the changes made and improvement in metrics and visualizations.\n"
    "        ";
const char* const TREE_DOC =
    "\n"
    "        This function implements the recommendation given by Varquel for the "
    "classification type models and stores and generates a new enact report which is displayed "
    "to the user of the changes made and improvement in metrics and visualizations.\n"
    "        ";

const char* const VIF_SENTENCE =
    "The columns ``{}`` have been removed since they have vif factors above the recommended "
    "range";
const char* const PEARSON_SENTENCE =
    "The columns ``{}`` have been removed since they have high correlation between the "
    "features themselves.";
const char* const TARGET_SENTENCE =
    "The columns ``{}`` have been removed since they have very weak correlation with the "
    "target that does not help in the linear relationship of the model.";
// the linear report's wording has one backtick before the names
const char* const LINEAR_TARGET_SENTENCE =
    "The columns `{}`` have been removed since they have very weak correlation with the "
    "target that does not help in the linear relationship of the model.";
const char* const SKEW_SENTENCE =
    "The columns ``{}`` have been removed since their skewness lies outside the recommended "
    "range of -1.96 to 1.96.";
const char* const KURTOSIS_SENTENCE =
    "The columns ``{}`` have been removed since their kurtosis lies outside the recommended "
    "range of -2 to 2.";
// The model was scored on more columns than the caller left in the tables.
const char* const REMOVED_BY_HAND_SENTENCE =
    "The columns ``{}`` had been removed before this enactment, so the refitted model no "
    "longer uses them.";
// The caller added columns to the tables by hand.
const char* const OTHER_COLUMNS_SENTENCE =
    "The model has been refitted on the columns ``{}``, which differ from those it was scored "
    "on before this enactment.";

const char* const BEFORE_TAG =
    "<img align=\"left\" src=\"{}\" title=\"Before\" width = \"450\" height = \"450\"/>";
const char* const AFTER_TAG =
    "<img align=\"left\" src=\"{}\" title=\"After\" width = \"450\" height = \"450\"/>";

// Written instead of the image of a chart whose getter gave nothing: no file
// was saved for it, so there is nothing to link. The getter's cause follows
// when it left one.
const char* const BEFORE_NOT_DRAWN =
    "The before chart could not be drawn: its inputs are missing or unusable (see the messages "
    "printed, if any).";
const char* const AFTER_NOT_DRAWN =
    "The after chart could not be drawn: its inputs are missing or unusable (see the messages "
    "printed, if any).";

// ------------------------------------------------------------ helpers

py::object kw_routine(const py::kwargs& kwargs) {
    return ns("ValidationRoutine")(**kwargs);
}

bool not_empty_list(py::handle value) {
    return vq::truth(vq::compare(value, py::str(EMPTY_LIST), Py_NE));
}

// obj[:, 1]
py::object second_column(py::handle obj) {
    py::object all = vq::builtin("slice")(py::none());
    return obj[py::make_tuple(all, 1)];
}

// len(np.unique(y_train)) == 2: only then are class probabilities taken.
bool two_classes(py::handle self) {
    return py::len(ns("np").attr("unique")(plain::values(training_target(self)))) == 2;
}

// The model's coefficients, transposed, or None for a model that has none
// (a random forest, a gradient-boosted ensemble).
py::object coefficients_or_none(py::handle model) {
    py::object coef;
    try {
        coef = model.attr("coef_");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_AttributeError)) throw;
        return py::none();
    }
    return coef.attr("transpose")();
}

// The labels of `table` that the checks' names stand for. The checks report
// every name as text, while a frame built from an array has integer labels:
// a name that is not itself a label of the table stands for the first label
// whose text it is. A name that matches nothing is kept, so the drop names it
// in its KeyError.
py::list labels_for(py::handle table, py::handle names) {
    py::object columns = table.attr("columns");
    py::list labels;
    for (py::handle name : names) {
        py::object label = py::reinterpret_borrow<py::object>(name);
        if (!vq::contains(columns, name)) {
            for (py::handle candidate : columns) {
                if (vq::eq(vq::str(candidate), name)) {
                    label = py::reinterpret_borrow<py::object>(candidate);
                    break;
                }
            }
        }
        labels.append(label);
    }
    return labels;
}

// table.drop(labels, axis=1); `names` are the checks' text names, or the
// table's own labels when `as_labels`.
py::object drop(py::handle table, py::handle names, bool as_labels) {
    py::object labels = as_labels ? py::reinterpret_borrow<py::object>(names)
                                  : py::object(labels_for(table, names));
    return table.attr("drop")(labels, py::arg("axis") = 1);
}

// Rebinds the helper's X_train and X_test to copies without `names`. Both
// reduced tables are made before either is stored, so a failed drop (a name
// missing from the test table) leaves both as they were; a drop that would
// leave the training table without a feature column raises ValueError with
// `why` instead. The caller's tables are never changed.
void drop_from_both(py::handle self, py::handle names, const std::function<py::str()>& why,
                    bool as_labels = false) {
    py::object X_train = drop(self.attr("X_train"), names, as_labels);
    py::object X_test = drop(self.attr("X_test"), names, as_labels);
    if (vq::eq(X_train.attr("shape")[py::int_(1)], py::int_(0))) raise_value_error(why());
    self.attr("X_train") = X_train;
    self.attr("X_test") = X_test;
}

// The message of a removal that would leave no feature column: `removal`
// says which check flagged every remaining column, `relax` what to change.
py::str no_column_left(const py::str& removal, py::handle names, py::object relax) {
    py::str listed = report::join_names(vq::builtin("map")(vq::builtin("str"), names));
    return report::concat({removal,
                           py::str(" would leave no feature column: it flags every remaining "
                                   "column of the training table ("),
                           listed, py::str("). "), std::move(relax)});
}

// Restores the helper's tables when `body` fails, so that a step made of
// several drops is all-or-nothing too. The error goes on unchanged.
template <class F>
auto all_or_nothing(py::handle self, F&& body) -> decltype(body()) {
    py::object X_train = self.attr("X_train");
    py::object X_test = self.attr("X_test");
    try {
        return body();
    } catch (...) {
        self.attr("X_train") = X_train;
        self.attr("X_test") = X_test;
        throw;
    }
}

// -------------------------------------------------------- the helper

// The labels of `scored` that `current` lacks, in the order of `scored`.
py::list missing_columns(py::handle scored, py::handle current) {
    py::list missing;
    py::object kept = column_list(current);
    py::object all = column_list(scored);
    if (kept.is_none() || all.is_none()) return missing;
    for (py::handle label : all) {
        if (!vq::contains(kept, label)) missing.append(label);
    }
    return missing;
}

// Whether two tables have the same column labels, in any order. Tables
// without labels (arrays, which no removal takes columns from) count as the
// same.
bool same_columns(py::handle scored, py::handle current) {
    if (scored.is(current)) return true;
    py::object a = column_list(scored);
    py::object b = column_list(current);
    if (a.is_none() || b.is_none()) return true;
    py::object set = vq::builtin("set");
    return vq::eq(set(a), set(b));
}

// The labels in `columns` that `other_columns` lacks, in their order.
py::list columns_lacking(py::handle columns, py::handle other_columns) {
    py::list lacking;
    py::object held = vq::builtin("set")(other_columns);
    for (py::handle label : columns) {
        if (!vq::truth(held.attr("__contains__")(label))) lacking.append(label);
    }
    return lacking;
}

// `table` with its columns in `order` (a list of labels), when it is a data
// frame that holds exactly those columns, each once, in another order;
// otherwise the table itself. The caller's table is never changed.
py::object on_fitted_columns(py::handle order, py::handle table);

py::object in_order(py::handle order, py::handle table) {
    py::object frame = py::module_::import("pandas").attr("DataFrame");
    // as many columns as `order`, each of them once: the same columns
    if (!order.is_none() && py::isinstance(table, frame) &&
        py::len(order) != py::len(column_list(table))) {
        return py::reinterpret_borrow<py::object>(table);
    }
    return on_fitted_columns(order, table);
}

// The test table in the training table's column order, when the two data
// frames hold the same columns in another order: a refitted model is fitted
// on the training order and answers by position, where scikit-learn only
// warns. Otherwise (columns that differ, a repeated label, a table that is
// no data frame) the test table itself.
py::object in_training_order(py::handle X_train, py::handle X_test) {
    py::object frame = py::module_::import("pandas").attr("DataFrame");
    if (!py::isinstance(X_train, frame)) return py::reinterpret_borrow<py::object>(X_test);
    if (!vq::truth(X_train.attr("columns").attr("is_unique"))) {
        return py::reinterpret_borrow<py::object>(X_test);
    }
    return in_order(column_list(X_train), X_test);
}

// `table` on the columns in `order` (the names the model was fitted on), in
// that order, where it is a data frame that holds each of them, each once:
// the columns it holds beside them, which the model was never fitted on, are
// left out, as the model cannot be asked on them. Otherwise the table itself
// (a table that lacks one of them is asked as it is). The caller's table is
// never changed.
py::object on_fitted_columns(py::handle order, py::handle table) {
    py::object as_given = py::reinterpret_borrow<py::object>(table);
    py::object frame = py::module_::import("pandas").attr("DataFrame");
    if (order.is_none() || !py::isinstance(table, frame)) return as_given;
    py::object columns = column_list(table);
    if (vq::eq(order, columns)) return as_given;
    if (!vq::truth(table.attr("columns").attr("is_unique"))) return as_given;
    if (py::len(columns_lacking(order, columns)) > 0) return as_given;
    return table.attr("reindex")(py::arg("columns") = order);
}

// The test table as the model reads it: on the columns it was fitted on, in
// their order, by its feature_names_in_ when it has them (on_fitted_columns);
// in the training table's order when it has none.
py::object as_the_model_reads(py::handle model, py::handle X_train, py::handle X_test) {
    py::object order = fitted_order(model);
    if (order.is_none()) return in_training_order(X_train, X_test);
    return on_fitted_columns(order, X_test);
}

// Asks the model in the constructor's order: predict; then, for a
// classifier's routines or a two-class training target, predict_proba (its
// second column) and predict_proba again; then coef_. All on the helper's
// test table in the order the model was fitted on.
ModelValues ask_model(py::handle self, py::handle model, bool classifier) {
    py::object X_test = as_the_model_reads(model, self.attr("X_train"), self.attr("X_test"));
    ModelValues v;
    v.table = X_test;
    v.prediction = model.attr("predict")(X_test);
    v.probabilities = classifier || two_classes(self);
    if (v.probabilities) {
        v.predicted_probability = second_column(model.attr("predict_proba")(X_test));
        v.two_class_probability = model.attr("predict_proba")(X_test);
    }
    v.weight = coefficients_or_none(model);
    return v;
}

using model_state::Cleanup;

// What an enactment found before it changed anything, put back when it fails
// before its report is written: the helper's tables, its model field and
// its stored values (held by reference: the enactment rebinds them and
// never changes them in place), its records of the test rows they were
// taken on and of the training rows its target pairs with, and the
// state of the model and of every estimator inside it (model_state::Held),
// which the refit changes in place. Each state goes back into its own
// object, so the objects the caller holds (a pipeline's steps, a wrapper's
// inner model, a search's best estimator) stay the model's.
class Snapshot {
public:
    // A model whose state cannot be copied is refused here: TypeError.
    explicit Snapshot(py::handle self) : self_(py::reinterpret_borrow<py::object>(self)) {
        py::dict fields = self.attr("__dict__");
        for (const char* name : {"X_train", "X_test", "model", "prediction",
                                 "predicted_probability", "two_class_probability", "weight"}) {
            py::object value;
            if (fields.contains(name)) value = fields[name];
            fields_.push_back({name, value});
        }
        if (Records* records = records_of(self, false)) {
            scored_ = records->test;
            trained_ = records->train;
        }
        try {
            model_ = model_state::Held(self.attr("model"));
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            py::raise_from(e, PyExc_TypeError,
                           "The enactment keeps a copy of the model's fitted state, to put it "
                           "back should the enactment fail before its report is written, and "
                           "the model could not be copied, so it was not refitted");
            throw py::error_already_set();
        }
    }

    // Puts everything back. Every step runs: one that fails is left (the
    // enactment's own error is the one to report), and an interrupt that
    // arrives in between goes on only once every step has run.
    void restore() const {
        Cleanup cleanup;
        model_.put_back(cleanup);
        for (const Field& field : fields_) {
            cleanup.step([&] {
                if (field.value) {
                    py::setattr(self_, field.name, field.value);
                } else if (py::dict(self_.attr("__dict__")).contains(field.name)) {
                    py::delattr(self_, field.name);
                }
            });
        }
        cleanup.step([&] {
            Records* records = records_of(self_, scored_ || trained_);
            if (!records) return;
            records->test = scored_;
            records->train = trained_;
        });
        cleanup.finish();
    }

private:
    struct Field {
        const char* name;
        py::object value;  // null when the helper had no such field
    };
    py::object self_;
    std::vector<Field> fields_;
    std::optional<Scored> scored_;
    std::optional<Trained> trained_;
    model_state::Held model_;
};

// The module and name of a value's type, as messages name it
// ("numpy.ndarray").
py::str type_name(py::handle value) {
    py::object type = py::reinterpret_borrow<py::object>(py::type::handle_of(value));
    return report::concat({vq::str(type.attr("__module__")), py::str("."),
                           vq::str(type.attr("__qualname__"))});
}

[[noreturn]] void raise_type_error(py::handle message) { vq::raise(PyExc_TypeError, message); }

// A removal drops columns from both tables by name, so the training table
// must be a data frame (None is left to the checks, which say it is
// missing), and a test table beside it one too: an array would stop the
// enactment half way, after its before charts.
void require_frames(py::handle X_train, py::handle X_test) {
    py::object frame = py::module_::import("pandas").attr("DataFrame");
    if (!X_train.is_none() && !py::isinstance(X_train, frame)) {
        raise_type_error(report::concat(
            {py::str("X_train must be a data frame, whose columns the enactment removes from "
                     "both tables by name, but X_train is a "),
             type_name(X_train),
             py::str(". Pass the training rows as a data frame with the columns' names, and "
                     "the test rows as one with the same columns.")}));
    }
    if (!py::isinstance(X_train, frame) || py::isinstance(X_test, frame)) return;
    raise_type_error(report::concat(
        {py::str("X_test must be a data frame like X_train, whose columns the enactment removes "
                 "from both tables by name, but X_test is a "),
         type_name(X_test), py::str(" and X_train a "), type_name(X_train),
         py::str(". Pass the test rows as a data frame with the training table's columns.")}));
}

// A target holds one value for each row of its table. One of another
// length is paired with rows it does not belong to, and every measure and
// chart of the enactment fails on it after the model has been refitted.
void require_rows(py::handle target, const char* target_name, py::handle table,
                  const char* table_name) {
    const py::ssize_t target_rows = plain::length_of(target);
    const py::ssize_t table_rows = plain::length_of(table);
    if (target_rows < 0 || table_rows < 0 || target_rows == table_rows) return;
    raise_value_error(vq::format(
        "{} has {} rows, but {} has {}: a target must hold one value for each row of its "
        "table. Pass the targets of the rows of X_train and X_test, in their order.",
        target_name, target_rows, table_name, table_rows));
}

// The removals take columns out by label, and a label that two columns share
// takes out both where a check flagged one (the Pearson pass flags the later
// copy of a pasted column): the refitted model would lose a column no check
// flagged. Such a table is refused, naming the labels, led by `who`.
void refuse_repeated_labels(py::handle table, const char* table_name, const char* who) {
    py::object frame = py::module_::import("pandas").attr("DataFrame");
    if (!py::isinstance(table, frame)) return;
    py::object columns = table.attr("columns");
    if (vq::truth(columns.attr("is_unique"))) return;
    py::list repeated = columns[columns.attr("duplicated")()].attr("unique")().attr("tolist")();
    py::list shown;
    for (py::handle label : repeated) shown.append(py::repr(label));
    raise_value_error(vq::format(
        "{}: {} holds {} {} more than once. The enactment removes columns by label, so "
        "removing a column flagged by a check would remove every column of its label, and the "
        "model would be refitted without columns that no check flagged. Give each column its "
        "own label (or keep one of each, {}.loc[:, ~{}.columns.duplicated()]) before the "
        "enactment.",
        who, table_name, py::len(repeated) == 1 ? "the column label" : "the column labels",
        py::str(", ").attr("join")(shown), table_name, table_name));
}

// The type's name of the helper, which leads the constructor's refusals.
std::string class_name(py::handle self) {
    return py::str(py::type::handle_of(self).attr("__name__")).cast<std::string>();
}

// The labels, each by its repr, joined by ", ".
py::str shown_labels(py::handle labels) {
    py::list shown;
    for (py::handle label : labels) shown.append(py::repr(label));
    return py::str(", ").attr("join")(shown);
}

// "the column 'a'" or "the columns 'a', 'b'".
py::str named_columns(const py::list& labels) {
    return report::concat({py::str(py::len(labels) == 1 ? "the column " : "the columns "),
                           shown_labels(labels)});
}

// How many columns the model was fitted on, where it says (n_features_in_,
// or the count of its feature_names_in_); -1 where it does not.
py::ssize_t fitted_count(py::handle model, py::handle order) {
    py::ssize_t count = order.is_none() ? -1 : py::len(order);
    vq::guarded([&] {
        py::object n = model.attr("n_features_in_");
        if (py::isinstance<py::int_>(n)) count = n.cast<py::ssize_t>();
    });
    return count;
}

// The names the model was fitted on (its feature_names_in_) that `table`
// lacks, in that order; none for a model fitted without names or a table
// without column labels.
py::list fitted_columns_lacking(py::handle order, py::handle table) {
    py::object columns = column_list(table);
    if (order.is_none() || columns.is_none()) return py::list();
    return columns_lacking(order, columns);
}

// The model's answers on the test table handed over, asked on the columns it
// was fitted on (as_the_model_reads). A test table that lacks some of the
// names the model was fitted on, and holds at least as many columns as it
// was fitted on, is refused before the model is asked: the library would
// read it by position, another column in the place of each one lacking, with
// no more than a warning. Where such a table holds fewer columns (a pipeline
// that selects its columns by name may never read the ones lacking), and
// where a model fitted without names is given another number of columns
// than it was fitted on, the model is asked as it is, and a failure of that
// ask is raised as a ValueError in these words, from the library's error.
ModelValues ask_handed_over(py::handle self, py::handle model, const char* who) {
    py::object X_test = self.attr("X_test");
    py::object order = fitted_order(model);
    py::object columns = column_list(X_test);
    const py::ssize_t fitted = fitted_count(model, order);
    const py::ssize_t held = columns.is_none() ? -1 : py::len(columns);
    py::list missing = fitted_columns_lacking(order, X_test);
    if (py::len(missing) > 0 && fitted >= 0 && held >= fitted) {
        raise_value_error(report::concat(
            {vq::format("{}: X_test lacks ", who), named_columns(missing),
             vq::format(" of the {} the model was fitted on (its feature_names_in_), and holds "
                        "{} columns: the model cannot be asked on X_test by those names, and "
                        "asked by position it would read another column in the place of each "
                        "one lacking. Pass X_train and X_test with every column the model was "
                        "fitted on, under the names it was fitted on (give a renamed column its "
                        "name back), or refit the model on those tables first.",
                        fitted, held)}));
    }
    try {
        return ask_model(self, model, /*classifier=*/false);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        py::object message;
        if (py::len(missing) > 0) {
            message = report::concat(
                {vq::format("{}: X_test lacks ", who), named_columns(missing),
                 vq::format(" of the {} the model was fitted on (its feature_names_in_), and the "
                            "model could not be asked on X_test without {}. Pass X_train and "
                            "X_test with every column the model was fitted on, or refit the "
                            "model on those tables first. The model's error: ",
                            fitted, py::len(missing) == 1 ? "it" : "them"),
                 vq::describe(e)});
        } else if (order.is_none() && fitted >= 0 && held >= 0 && held != fitted) {
            message = vq::format(
                "{}: the model was fitted without column names on {} columns, which it reads by "
                "position, and X_test holds {}, so the model could not be asked on it. Pass "
                "X_train and X_test with the {} columns the model was fitted on, in the order it "
                "was fitted on, or refit the model on those tables first. The model's error: {}",
                who, fitted, held, fitted, vq::describe(e));
        } else {
            throw;
        }
        vq::raise_from(e, PyExc_ValueError, py::str(message).cast<std::string>().c_str());
    }
}

void init(py::object self, py::object X_train, py::object y_train, py::object X_test,
          py::object y_test, py::object model, py::object correlation_threshold,
          py::object vif_factor, py::object probability_threshold, py::object detect_type) {
    require_frames(X_train, X_test);
    const std::string who = class_name(self);
    refuse_repeated_labels(X_train, "X_train", who.c_str());
    refuse_repeated_labels(X_test, "X_test", who.c_str());
    // a target of other than one column, or not of its table's length, or
    // whose rows cannot be paired with its table's, is refused before the
    // model is asked anything
    require_rows(plain::target_column(y_train, "y_train"), "y_train", X_train, "X_train");
    require_rows(plain::target_column(y_test, "y_test"), "y_test", X_test, "X_test");
    target_in_rows(y_train, X_train, who.c_str(), "y_train", "X_train");
    target_in_rows(y_test, X_test, who.c_str(), "y_test", "X_test");
    self.attr("X_train") = X_train;
    self.attr("y_train") = y_train;
    self.attr("X_test") = X_test;
    self.attr("y_test") = y_test;
    // a helper built again in place (__init__ called twice) knows only these
    if (Records* records = records_of(self, false)) *records = Records{records->helper};
    remember_training(self, y_train, keep(X_train), X_train);
    store_values(self, ask_handed_over(self, model, who.c_str()), y_test, keep(X_test));
    self.attr("model") = model;
    self.attr("correlation_threshold") = correlation_threshold;
    self.attr("probability_threshold") = probability_threshold;
    self.attr("detect_type") = detect_type;
    self.attr("vif_factor") = vif_factor;
    self.attr("dt_string") = report::timestamp(ns);
    self.attr("enact_report_path") = py::str("./Enacting_Reports");
}

// Why a check gave nothing. The routine's getters keep a check's error to
// themselves (they give None), so `call` asks the check again, directly, for
// the error it raises. Text columns are the usual cause, and missing values
// are for the checks that take them badly (`name_missing`): both are named.
py::str check_failure(py::handle data, py::handle actual, const std::function<void()>& call,
                      bool name_missing) {
    if (data.is_none()) return py::str("the training table is missing (X_train is None)");
    if (actual.ptr() != nullptr && actual.is_none()) {
        return py::str("the training target is missing (y_train is None)");
    }
    py::object cause = py::none();
    try {
        call();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        cause = report::concat({e.type().attr("__name__"), py::str(": "), vq::str(e.value())});
    }
    if (cause.is_none()) cause = py::str("the routine's getter gave no result");
    py::list text_columns;
    py::list gappy_columns;
    try {
        if (py::hasattr(data, "select_dtypes")) {
            py::object other = data.attr("select_dtypes")(py::arg("exclude") = "number");
            for (py::handle label : other.attr("columns")) text_columns.append(vq::str(label));
        }
        if (name_missing && py::hasattr(data, "isnull")) {
            py::object gaps = data.attr("isnull")().attr("any")();
            py::object gappy = gaps[gaps];
            for (py::handle label : gappy.attr("index")) gappy_columns.append(vq::str(label));
        }
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
    }
    if (py::len(text_columns) > 0) {
        cause = report::concat({cause, py::str("; columns that are not numeric: "),
                                report::join_names(text_columns)});
    }
    if (py::len(gappy_columns) > 0) {
        cause = report::concat({cause, py::str("; columns with missing values: "),
                                report::join_names(gappy_columns)});
    }
    return py::str(cause);
}

// The function of the stats package behind a check, as the routine calls it.
py::object stats_function(const char* module, const char* name) {
    return py::module_::import(module).attr(name);
}

// A removal whose check names columns by text cannot act when two labels
// of the table read as one text: it says which, before anything is dropped.
[[noreturn]] void refuse_same_text(const char* removal, const char* checks_name, py::handle a, py::handle b,
                      py::handle text) {
    raise_value_error(vq::format(
        "The {} removal cannot tell the columns {!r} and {!r} apart: the {} columns by text, "
        "and both labels read {!r}. Rename one of them.",
        removal, a, b, checks_name, text));
}

// The sparsity check names the columns it flags by text: a name that two
// labels of a table read as (0 and "0") does not say which of them is
// sparse, so the removal stops before it drops either.
void refuse_ambiguous_names(py::handle table, py::handle names) {
    if (!py::hasattr(table, "columns")) return;
    py::object columns = table.attr("columns");
    for (py::handle name : names) {
        py::list matches;
        for (py::handle label : columns) {
            if (vq::eq(vq::str(label), name)) matches.append(label);
        }
        if (py::len(matches) > 1) {
            refuse_same_text("sparsity", "sparsity check names", matches[0], matches[1], name);
        }
    }
}

py::object remove_columns_sparsity(py::object self) {
    py::object routine_object = ns("ValidationRoutine")(py::arg("data") = self.attr("X_train"));
    py::object columns = routine_object.attr("get_check_sparsity")();
    if (report::is_empty_list(columns)) return columns;
    if (columns.is_none()) {
        // a check that did not run must not pass for one that found nothing
        py::object data = self.attr("X_train");
        py::str cause = check_failure(
            data, py::handle(),
            [&] { stats_function("varquel.validations.stats", "check_sparsity")(data); }, false);
        raise_value_error(report::concat(
            {py::str("The sparsity check could not run on the training table, so it removed "
                     "nothing: "),
             cause}));
    }
    py::len(columns);  // anything else that is not a list of names raises TypeError here
    refuse_ambiguous_names(self.attr("X_train"), columns);
    refuse_ambiguous_names(self.attr("X_test"), columns);
    drop_from_both(self, columns, [&] {
        return no_column_left(py::str("Removing the sparse columns"), columns,
                              py::str("Every column has more than 40 percent missing values; "
                                      "that limit is fixed, so fill in the missing values "
                                      "before the enactment."));
    });
    return columns;
}

// The training table as the correlation checks are shown it. They name the
// columns by text (and the target check joins its names as text), so a
// table with other labels, a frame built from an array, is shown under the
// texts of its labels through a shallow copy; the names they report are then
// mapped back to the table's labels when dropped. Two labels with one text
// could not be told apart afterwards: ValueError.
py::object text_labelled(py::handle table) {
    py::object original = py::reinterpret_borrow<py::object>(table);
    if (!py::hasattr(table, "columns")) return original;
    py::object columns = table.attr("columns");
    bool all_text = true;
    for (py::handle label : columns) {
        if (!py::isinstance<py::str>(label)) all_text = false;
    }
    if (all_text) return original;
    py::list texts;
    py::dict seen;
    for (py::handle label : columns) {
        py::str text = vq::str(label);
        if (seen.contains(text)) {
            refuse_same_text("correlation", "correlation checks name", seen[text], label, text);
        }
        seen[text] = label;
        texts.append(text);
    }
    py::object view = table.attr("copy")(py::arg("deep") = false);
    view.attr("columns") = texts;
    return view;
}

// The number of columns of a table, or -1 for anything else (the check then
// runs and its getter says what is missing).
long column_count(py::handle table) {
    if (!py::hasattr(table, "shape")) return -1;
    return table.attr("shape")[py::int_(1)].cast<long>();
}

// A routine over `data`, the helper's current training table as the checks
// see it, with the helper's target and four settings.
py::object correlation_routine(py::handle self, py::handle data) {
    py::kwargs kwargs;
    kwargs["data"] = data;
    kwargs["actual"] = training_target(self);
    kwargs["correlation_threshold"] = self.attr("correlation_threshold");
    kwargs["vif_factor"] = self.attr("vif_factor");
    kwargs["probability_threshold"] = self.attr("probability_threshold");
    kwargs["detect_type"] = self.attr("detect_type");
    return kw_routine(kwargs);
}

// What to relax when a pass of the correlation removal flags every column.
py::str relax_pearson(py::handle self) {
    return vq::format("Relax the thresholds: raise correlation_threshold (now {}), the "
                      "correlation above which the later of two features is removed.",
                      self.attr("correlation_threshold"));
}

py::str relax_vif(py::handle self) {
    return vq::format("Relax the thresholds: raise vif_factor (now {}), the variance inflation "
                      "above which a feature is removed.",
                      self.attr("vif_factor"));
}

// The target-correlation check judges each column by one test, chosen by the
// column's type and the target's: the correlations (Pearson, Spearman,
// Kendall) by correlation_threshold, the Anova and chi-square tests by
// probability_threshold. The advice names only the thresholds behind the
// tests that flagged `table`'s columns; both when a method is not one of
// those.
py::str relax_target(py::handle self, py::handle table) {
    bool by_correlation = false;
    bool by_p_value = false;
    try {
        for (py::handle method : table[py::str("Method used")].attr("tolist")()) {
            if (vq::eq(method, py::str("Pearson Correlation")) ||
                vq::eq(method, py::str("Spearman Correlation")) ||
                vq::eq(method, py::str("Kendall Correlation"))) {
                by_correlation = true;
            } else if (vq::eq(method, py::str("Anova Test")) ||
                       vq::eq(method, py::str("Chi square test"))) {
                by_p_value = true;
            } else {
                by_correlation = by_p_value = true;
            }
        }
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        by_correlation = by_p_value = true;
    }
    if (by_correlation && !by_p_value) {
        return vq::format("Relax the threshold: lower correlation_threshold (now {}); a feature "
                          "stays when its correlation with the target is above "
                          "correlation_threshold.",
                          self.attr("correlation_threshold"));
    }
    if (by_p_value && !by_correlation) {
        return vq::format("Relax the threshold: raise probability_threshold (now {}); a feature "
                          "stays when its test's p-value is below probability_threshold.",
                          self.attr("probability_threshold"));
    }
    return vq::format("Relax the thresholds: lower correlation_threshold (now {}) or raise "
                      "probability_threshold (now {}); a feature stays when its correlation "
                      "with the target is above correlation_threshold or its test's p-value is "
                      "below probability_threshold.",
                      self.attr("correlation_threshold"), self.attr("probability_threshold"));
}

[[noreturn]] void check_did_not_run(const char* check, py::str cause) {
    raise_value_error(report::concat(
        {vq::format("The {} could not run on the training table, so the correlation removal "
                    "removed nothing: ",
                    check),
         std::move(cause)}));
}

// The intra-correlation result of one pass over the current training table.
// With fewer than two columns there is no pair to correlate and no other
// column to regress on: nothing is flagged and the check is not asked. (The
// passes read only the Pearson and VIF entries.)
py::object intra_correlation(py::handle self, const char* check) {
    py::object X_train = self.attr("X_train");
    if (column_count(X_train) >= 0 && column_count(X_train) < 2) {
        py::dict nothing;
        nothing[ns("pearson_constant")] = py::str(EMPTY_LIST);
        nothing[ns("vif_constant")] = py::str(EMPTY_LIST);
        return std::move(nothing);
    }
    py::object data = text_labelled(X_train);
    py::object routine_object = correlation_routine(self, data);
    py::object result = routine_object.attr("get_intra_correlation")();
    if (result.is_none()) {
        py::object actual = training_target(self);
        check_did_not_run(check, check_failure(data, actual, [&] {
            stats_function("varquel.validations.stats", "check_correlation")(
                data, actual, self.attr("correlation_threshold"), self.attr("vif_factor"));
        }, false));
    }
    return result;
}

// One intra-correlation pass: drops the entry under `key` when it names columns.
void intra_correlation_pass(py::handle self, py::handle result, py::handle key,
                            const char* pass, py::str (*relax)(py::handle)) {
    if (report::is_empty_list(result[key])) return;
    if (py::len(result[key]) > 0) {
        py::object names = result[key];
        drop_from_both(self, names,
                       [&] { return no_column_left(py::str(pass), names, relax(self)); });
    }
}

// The target-correlation table of the current training table.
// `data` is the current training table as the checks see it (text_labelled).
py::object target_correlation(py::handle self, py::handle data) {
    py::object routine_object = correlation_routine(self, data);
    routine_object.attr("target_type") = self.attr("target_type");
    py::object table = routine_object.attr("get_target_correlation")();
    if (table.is_none()) {
        py::object actual = training_target(self);
        py::str cause = check_failure(data, actual, [&] {
            stats_function("varquel.validations.stats.target_assoc", "correlation_with_target")(
                data, actual, self.attr("detect_type"), routine_object.attr("target_type"),
                self.attr("probability_threshold"), self.attr("correlation_threshold"));
        }, true);
        // a centred or standardised two-valued column: say which, and the fix
        py::list negative = chi_square::negative_columns(
            data, self.attr("detect_type"), py::getattr(self, "target_type", py::none()));
        if (py::len(negative) > 0) {
            cause = chi_square::negative_values(negative, self.attr("detect_type"), cause,
                                                "the tables",
                                                "in both tables, and fit the model on them again");
        }
        check_did_not_run("target-correlation check", cause);
    }
    return table;
}

// The names a cell of the target-correlation table stands for. A cell joins
// the flagged names by "," in the table's column order, and a name may hold
// "," itself (a dummy column made from a text value with a comma), so the
// cell is not split at every ",": it is read as the one sequence of the
// table's names, in their order, whose join it is. Two such sequences
// cannot be told apart: ValueError. A cell that no sequence makes (a
// getter's own table) is split at every ",", and the drop names what it
// does not find.
struct CellReader {
    std::vector<std::string> names;  // the table's names, each once, in order
    std::string cell;
    // By (pos, j): how many parses cell[pos:] has from names[j:] (at most 2)
    // and the name its first parse starts with.
    struct Parses {
        int count;
        std::size_t first;
    };
    std::unordered_map<std::size_t, Parses> memo;

    int count(std::size_t pos, std::size_t j) {
        const std::size_t key = pos * (names.size() + 1) + j;
        auto known = memo.find(key);
        if (known != memo.end()) return known->second.count;
        Parses found{0, 0};
        for (std::size_t k = j; k < names.size() && found.count < 2; ++k) {
            const std::string& name = names[k];
            if (cell.compare(pos, name.size(), name) != 0) continue;
            std::size_t end = pos + name.size();
            int more = end == cell.size() ? 1 : cell[end] == ',' ? count(end + 1, k + 1) : 0;
            if (more > 0 && found.count == 0) found.first = k;
            found.count += more;
        }
        if (found.count > 2) found.count = 2;
        memo[key] = found;
        return found.count;
    }

    // The names of the first parse, as indices; count(0, 0) > 0.
    std::vector<std::size_t> parse() {
        std::vector<std::size_t> taken;
        std::size_t pos = 0, j = 0;
        while (pos <= cell.size()) {
            std::size_t k = memo.at(pos * (names.size() + 1) + j).first;
            taken.push_back(k);
            pos += names[k].size() + 1;
            j = k + 1;
        }
        return taken;
    }
};

py::list flagged_names(py::handle cells, py::handle table) {
    std::vector<std::string> names;
    std::vector<py::object> labels;
    if (py::hasattr(table, "columns")) {
        std::unordered_set<std::string> seen;
        for (py::handle label : table.attr("columns")) {
            if (!py::isinstance<py::str>(label)) continue;
            std::string name = label.cast<std::string>();
            if (!seen.insert(name).second) continue;
            names.push_back(name);
            labels.push_back(py::reinterpret_borrow<py::object>(label));
        }
    }
    report::join_names(cells);  // a cell that is not text: the join's TypeError
    py::list flagged;
    for (py::handle cell : cells) {
        CellReader reader{names, cell.cast<std::string>(), {}};
        int parses = reader.count(0, 0);
        if (parses == 0) {
            for (py::handle piece : py::str(cell).attr("split")(",")) flagged.append(piece);
            continue;
        }
        if (parses > 1) {
            raise_value_error(vq::format(
                "The correlation removal cannot tell which columns the target-correlation check "
                "flagged in {!r}: more than one set of the table's column names joins to it by "
                "\",\". Rename the columns so that no name holds \",\".",
                cell));
        }
        for (std::size_t k : reader.parse()) flagged.append(labels[k]);
    }
    return flagged;
}

py::object remove_columns_correlation(py::object self) {
    // the target pass reads the helper's target type, which the enactments
    // set: a helper that never had one stops here, before any pass, with the
    // error an unknown one gets
    if (!py::hasattr(self, "target_type")) {
        check_did_not_run("target-correlation check",
                          py::str("ValueError: target_type must be 'numeric' or 'categorical', "
                                  "and the helper has none (the enactment methods set it; set "
                                  "it before calling the removal on its own)"));
    }
    // each pass reads the table the previous one left; a failing pass puts
    // both tables back as the removal found them
    return all_or_nothing(self, [&]() -> py::object {
        py::object correlated_columns_1 =
            intra_correlation(self, "correlation check of the Pearson pass");
        intra_correlation_pass(self, correlated_columns_1, ns("pearson_constant"),
                               "The Pearson pass of the correlation removal", relax_pearson);

        py::object correlated_columns_2 =
            intra_correlation(self, "correlation check of the VIF pass");
        intra_correlation_pass(self, correlated_columns_2, ns("vif_constant"),
                               "The VIF pass of the correlation removal", relax_vif);

        py::object data = text_labelled(self.attr("X_train"));
        py::object correlated_columns_3 = target_correlation(self, data);
        py::object columns_to_drop;
        if (vq::eq(correlated_columns_3.attr("shape")[py::int_(0)], py::int_(0))) {
            columns_to_drop = py::str(EMPTY_LIST);
        } else {
            py::object cells =
                correlated_columns_3[py::str("Columns to Remove")].attr("values").attr("tolist")();
            columns_to_drop = flagged_names(cells, data);
            drop_from_both(self, columns_to_drop, [&] {
                py::str pass("The target-correlation pass of the correlation removal");
                return no_column_left(pass, columns_to_drop,
                                      relax_target(self, correlated_columns_3));
            });
        }

        py::dict correlated_columns;
        correlated_columns[ns("pearson_constant")] = correlated_columns_1[ns("pearson_constant")];
        correlated_columns[ns("vif_constant")] = correlated_columns_2[ns("vif_constant")];
        correlated_columns[ns("target_correlation_constant")] = columns_to_drop;
        return std::move(correlated_columns);
    });
}

// The skew and kurtosis removals: the columns whose value in the getter's
// ranking lies outside [low, high] (NaN included) leave both tables. The
// names are returned as text, like those of the other checks.
struct Band {
    const char* getter;        // the routine's getter of the ranking
    const char* measure;       // the statistical measure behind it
    const char* value_column;  // "Skew" or "Kurtosis"
    const char* check;         // "skew check"
    const char* quantity;      // "skewness"
    const char* range;         // "-1.96 to 1.96"
};

py::object remove_outside(py::object self, const Band& band, py::object low, py::object high) {
    py::object data = self.attr("X_train");
    py::object routine_object = ns("ValidationRoutine")(py::arg("data") = data);
    py::object skew_frame = routine_object.attr(band.getter)();
    if (skew_frame.is_none()) {
        // a check that did not run must not pass for one that found nothing
        raise_value_error(report::concat({vq::format("The {} could not run on the training table, "
                                                     "so it removed nothing: ",
                                                     band.check),
                                          check_failure(data, py::handle(), [&] {
                                              stats_function("varquel.validations.stats",
                                                             band.measure)(data);
                                          }, false)}));
    }
    py::list frame_columns;
    frame_columns.append(py::str("Feature"));
    frame_columns.append(py::str(band.value_column));
    py::object df = ns("pd").attr("DataFrame")(skew_frame, py::arg("columns") = frame_columns);
    py::object inside = df[py::str(band.value_column)].attr("between")(
        low, high, py::arg("inclusive") = "both");
    PyObject* outside_ptr = PyNumber_Invert(inside.ptr());
    if (outside_ptr == nullptr) throw py::error_already_set();
    py::object outside = py::reinterpret_steal<py::object>(outside_ptr);
    // dropped by the labels the ranking reported (a table may hold both 1
    // and "1"), returned by their texts
    py::list labels(df[outside][py::str("Feature")].attr("to_list")());
    py::list columns;
    for (py::handle label : labels) columns.append(vq::str(label));
    if (py::len(columns) == 0) return py::str(EMPTY_LIST);
    drop_from_both(
        self, labels,
        [&] {
            return no_column_left(vq::format("Removing the columns whose {} lies outside {}",
                                             band.quantity, band.range),
                                  columns,
                                  py::str("That range is fixed, so transform or drop those "
                                          "columns first."));
        },
        /*as_labels=*/true);
    return std::move(columns);
}

py::object remove_skew(py::object self) {
    return remove_outside(self,
                          {"get_skew_check", "skew_check", "Skew", "skew check", "skewness",
                           "-1.96 to 1.96"},
                          py::float_(-1.96), py::float_(1.96));
}

py::object remove_kurtosis(py::object self) {
    return remove_outside(self,
                          {"get_kurtosis_check", "kurtosis_check", "Kurtosis", "kurtosis check",
                           "kurtosis", "-2 to 2"},
                          py::int_(-2), py::int_(2));
}

// -------------------------------------------------------- the families

enum class Then { nothing, spacer, closing };

struct Chart {
    const char* getter;
    const char* before_png;
    const char* after_png;
    Then then;  // what follows the chart's image-pair line
};

struct Metric {
    const char* literal;  // "``Label`` : {} -> {}"
    const char* getter;
};

// A measure of `routine` as the report shows it: the getter's result; for
// an adjusted R square that the routine's rows leave undefined, the text that
// says so; where the getter gave None, "Not computed" and its cause, as the
// validation report's cells write it. The cause is read at once: it goes
// with the routine.
py::object shown_metric(py::handle routine, const Metric& metric) {
    values::Outcome outcome = values::ask(routine, metric.getter);
    py::object undefined = values::not_defined(routine, metric.getter, outcome.value);
    return undefined ? undefined : values::cell(outcome, true);
}

struct Family {
    const char* target_type;
    bool classifier;          // the routines carry the class probabilities
    bool reads_coefficients;  // the routines carry the weight field (coef_ transposed, or None)
    const char* file_stem;
    const char* title;
    std::vector<Metric> metrics;
    std::vector<Chart> charts;
    // what to relax when the removals would leave no feature column
    py::str (*relax)(py::handle self);
    // the enactment, as its errors name it
    const char* who;
};

// One recommendation line: the removal result (read afresh for the test and
// for the join) and the sentence its names fill.
struct Recommendation {
    std::function<py::object()> result;
    std::function<py::object()> sentence;
};

const std::vector<Chart> CLASSIFIER_CHARTS = {
    {"get_confusion_matrix", "./Enacting_Reports/confusion_before{}.png",
     "./Enacting_Reports/confusion_after{}.png", Then::nothing},
    {"get_ks_plot", "./Enacting_Reports/ks_before{}.png", "./Enacting_Reports/ks_after{}.png",
     Then::spacer},
    {"get_roc", "./Enacting_Reports/roc_before{}.png", "./Enacting_Reports/roc_after{}.png",
     Then::spacer},
    {"get_auc", "./Enacting_Reports/auc_before{}.png", "./Enacting_Reports/auc_after{}.png",
     Then::closing},
};

const std::vector<Metric> CLASSIFIER_METRICS = {
    {"``Accuracy`` : {} -> {}", "get_accuracy"},
    {"``Precision`` : {} -> {}", "get_precision"},
    {"``Recall`` : {} -> {}", "get_recall"},
    {"``F1 Score`` : {} -> {}", "get_f1_score"},
    {"``Log loss`` : {} -> {}", "get_log_loss"},
};

py::str relax_correlation_thresholds(py::handle self) {
    return vq::format("Relax the thresholds of the correlation removal: correlation_threshold "
                      "(now {}), vif_factor (now {}) and probability_threshold (now {}).",
                      self.attr("correlation_threshold"), self.attr("vif_factor"),
                      self.attr("probability_threshold"));
}

py::str relax_nothing(py::handle) {
    return py::str("Its only removal, of columns with more than 40 percent missing values, has "
                   "a fixed limit, so fill in the missing values first.");
}

Family logistic_family() {
    std::vector<Metric> metrics = CLASSIFIER_METRICS;
    metrics.push_back({"``R square cox snell`` : {} -> {}", "get_r_square_cox_snell"});
    metrics.push_back({"``R square mcfadden`` : {} -> {}", "get_r_square_mcfadden"});
    return {"categorical",
            true,
            true,
            "./Enacting_Reports/Logistic_regression_enact_report",
            "Varquel Enact Report for Logistic Regression",
            metrics,
            CLASSIFIER_CHARTS,
            relax_correlation_thresholds,
            "The logistic regression enactment"};
}

// A tree-based classifier has no coefficients, and none of this family's
// measures or charts uses them: its routines get weight None.
Family tree_family() {
    return {"categorical",
            true,
            false,
            "./Enacting_Reports/Tree_enact_report",
            "Varquel Enact Report for Tree based classification Regression",
            CLASSIFIER_METRICS,
            CLASSIFIER_CHARTS,
            relax_nothing,
            "The tree-based classification enactment"};
}

Family linear_family() {
    return {"numeric",
            false,
            true,
            "./Enacting_Reports/Linear_regression_enact_report",
            "Varquel Enact Report for Linear Regression",
            {
                {"``R square`` : {} -> {}", "get_r_square"},
                {"``R square adjusted`` : {} -> {}", "get_r_square_adjusted"},
                {"``Mean squared error`` : {} -> {}", "get_mse"},
                {"``Mean absolute error`` : {} -> {}", "get_mae"},
                {"``Root mena squared error`` : {} -> {}", "get_rmse"},
            },
            {{"get_residual_plot", "./Enacting_Reports/residual_before{}.png",
              "./Enacting_Reports/residual_after{}.png", Then::closing}},
            relax_correlation_thresholds,
            "The linear regression enactment"};
}

// ------------------------------------------------ one enactment's traces

// What one enactment call keeps track of besides its results: the stamp of
// its files and the figures the caller had open. Its files are the names
// the stamp claimed (report::unused_timestamp): a failed call gives them
// back, with whatever was written into them.
struct Run {
    // the helper's dt_string, with a suffix when files of that name exist
    py::object stamp;
    // numbers of the figures open before the call: never closed by it
    py::set callers_figures;
};

// Asked of matplotlib itself, not of the module's `plt`, which may be
// replaced (a test's fake) and then must see only the enactment's own calls.
py::set open_figures() {
    return py::set(py::module_::import("matplotlib.pyplot").attr("get_fignums")());
}

// plt.close() of the current figure, unless that figure is the caller's.
void close_own(const Run& run) {
    py::object active =
        py::module_::import("matplotlib._pylab_helpers").attr("Gcf").attr("get_active")();
    if (!active.is_none() && run.callers_figures.contains(active.attr("num"))) return;
    report::close_chart(ns);
}

// After a failure: closes every figure the call opened (a chart half drawn
// or not yet saved), through matplotlib itself like open_figures, and none
// that the caller had open. Raises only an interrupt, once each is closed.
void close_figures_opened(const Run& run) {
    py::object pyplot = py::module_::import("matplotlib.pyplot");
    Cleanup cleanup;
    for (py::handle number : open_figures()) {
        if (run.callers_figures.contains(number)) continue;
        cleanup.step([&] { pyplot.attr("close")(number); });
    }
    cleanup.finish();
}

// One chart as drawn, or why not.
struct Drawn {
    bool drawn;
    // the getter's cause when it gave no chart (None when it left none)
    py::object cause;
};

// One chart: the getter draws it, the current figure is saved under `path`
// and closed. Not drawn when the getter gave no chart (nothing saved).
Drawn chart(Run& run, py::handle routine, const Chart& chart, py::str path) {
    if (report::draw_chart(ns, routine, chart.getter, path)) {
        close_own(run);
        return {true, py::none()};
    }
    return {false, routine::failure_cause(routine, chart.getter)};
}

// ------------------------------------------------------- the enactments

// What the run phase hands to the report phase.
struct Before {
    std::vector<py::object> metrics;
    std::vector<Drawn> charts;
    // columns of the table the model was scored on that the caller had
    // removed by hand before the enactment (as a list of labels)
    py::list removed_by_hand;
    // the refit changed the model's columns, whatever removed them
    bool model_changed = false;
    // the settings by position that could not be judged, and why
    py::list unjudged_positions;
};

// The keywords of a routine over the helper's fields, which always hold the
// current model's answers (taken at construction, refreshed after each
// refit), its current test table and `actual`, the test target in that
// table's rows. The linear before routine takes no weight; the tree-based
// routines take None, as none of their measures reads one.
py::kwargs routine_arguments(py::handle self, const Family& family, bool after_refit,
                             py::handle actual) {
    py::kwargs kwargs;
    kwargs["predicted"] = self.attr("prediction");
    kwargs["actual"] = actual;
    if (family.classifier) {
        kwargs["predicted_probability"] = self.attr("predicted_probability");
        kwargs["two_class_probability"] = self.attr("two_class_probability");
    }
    if (family.classifier || after_refit) {
        kwargs["weight"] =
            family.reads_coefficients ? py::object(self.attr("weight")) : py::object(py::none());
    }
    kwargs["data"] = self.attr("X_test");
    kwargs["markdown_report"] = false;
    return kwargs;
}

// A classifier is refitted and measured on two classes; a training target
// of one leaves the helper without class probabilities (the constructor
// takes them only for two) and the model without a second class to fit.
// None is left to the steps that read it.
void require_two_classes(py::handle y_train, const char* who) {
    if (y_train.is_none()) return;
    py::list classes = ns("np").attr("unique")(plain::values(y_train)).attr("tolist")();
    if (py::len(classes) != 1) return;
    raise_value_error(vq::format("{} needs a training target of two classes, 0 and 1, but "
                                 "y_train holds the single class {!r}: the model cannot be "
                                 "refitted on it, nor its class probabilities taken.",
                                 who, classes[0]));
}

// The columns the model was fitted on that `table` does not hold: by its
// feature_names_in_, or, for a model fitted without names, the columns of
// the table it was scored on (`scored`, a table without rows).
py::list columns_the_model_misses(py::handle model, py::handle scored, py::handle table) {
    py::object fitted = fitted_order(model);
    py::list missing;
    py::object held = column_list(table);
    if (held.is_none()) return missing;
    if (fitted.is_none()) {
        if (scored.is_none()) return missing;
        fitted = column_list(scored);
        if (fitted.is_none()) return missing;
    }
    for (py::handle label : fitted) {
        if (!vq::contains(held, label)) missing.append(label);
    }
    return missing;
}

// The held model's answers on the current test table, in the before
// routine's keywords; where it cannot be asked there, the cause: the model's
// columns the table does not hold, or the model's error.
void ask_again(py::handle self, const Family& family, TestRows& rows) {
    const char* const LEAD = "X_test holds other rows than the model was scored on, and the "
                             "model as it is held could not be asked on them: ";
    std::optional<Scored> record = scored_record(self);
    py::object scored = record ? py::object(py::module_::import("pandas").attr("DataFrame")(
                                     py::arg("columns") = record->table.columns))
                               : py::object(py::none());
    py::list missing = columns_the_model_misses(self.attr("model"), scored, self.attr("X_test"));
    auto not_computed = [&](py::object cause) {
        rows.before_cause = cause;
        // the columns it was scored on, for what the report says of them
        if (!scored.is_none()) rows.before_columns = scored;
    };
    if (py::len(missing) > 0) {
        py::list shown;
        for (py::handle label : missing) shown.append(vq::str(label));
        not_computed(report::concat(
            {py::str(LEAD), py::str("it was fitted on "),
             py::str(py::len(missing) == 1 ? "the column " : "the columns "),
             py::str(", ").attr("join")(shown),
             py::str(", which X_test does not hold (removed by hand since the model was "
                     "scored).")}));
        return;
    }
    try {
        ModelValues v = ask_model(self, self.attr("model"), family.classifier);
        rows.before["predicted"] = v.prediction;
        if (family.classifier) {
            rows.before["predicted_probability"] = v.predicted_probability;
            rows.before["two_class_probability"] = v.two_class_probability;
        }
        rows.before["data"] = v.table;
        // the columns it was asked on, which the refit may add to
        py::object asked = column_list(v.table);
        if (!asked.is_none()) {
            rows.before_columns =
                py::module_::import("pandas").attr("DataFrame")(py::arg("columns") = asked);
        }
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        not_computed(report::concat(
            {py::str(LEAD), e.type().attr("__name__"), py::str(": "), vq::str(e.value())}));
    }
}

// Reads, before the enactment changes anything, each attribute it is bound
// to read: the before routine's fields (a classifier's class probabilities
// exist only for a two-class training target) and the model's fit, predict
// and, where the refresh takes them, predict_proba. A missing one raises
// its AttributeError here, a classifier's target that is not coded 0 and 1
// its ValueError, and a target not of its table's length, or whose rows
// cannot be paired, its own. Returns how the test rows pair (pair_test_rows)
// and the training rows (pair_train_rows), which every step then reads
// (`decided`).
TestRows preflight(py::handle self, const Family& family,
                   std::optional<TrainingDecided>& decided) {
    // the tables and targets as they are now (assigned after construction
    // too): labels that two columns share, targets of another length, and
    // rows that cannot be paired
    refuse_repeated_labels(self.attr("X_train"), "X_train", family.who);
    refuse_repeated_labels(self.attr("X_test"), "X_test", family.who);
    require_field_rows(self, family.who);
    Pairing train = pair_train_rows(self, family.who);
    TestRows rows = pair_test_rows(self, family.who);
    rows.train = train;
    rows.train_target = self.attr("y_train");
    decided.emplace(self, train);
    py::object y_train = train.on_table;
    // the classes first: a missing label leaves the target without two
    // classes, and so the helper without the probabilities read below
    if (family.classifier) {
        labels::require_zero_one(y_train, family.who, "y_train");
        labels::require_zero_one(rows.after_actual, family.who, "y_test");
        require_two_classes(y_train, family.who);
    }
    py::object model = self.attr("model");
    py::getattr(model, "fit");
    py::getattr(model, "predict");
    if (family.classifier || two_classes(self)) py::getattr(model, "predict_proba");
    rows.before = routine_arguments(self, family, false, rows.before_actual);
    rows.before["data"] = rows.before_data;
    if (rows.ask_again) ask_again(self, family, rows);
    return rows;
}

// Before metrics and charts, over the test table the enactment starts from;
// where they could not be taken, each says why.
Before measure_before(const TestRows& rows, const Family& family, Run& run) {
    Before before;
    if (rows.before_cause) {
        values::Outcome missing{py::none(), rows.before_cause};
        for (std::size_t i = 0; i < family.metrics.size(); ++i) {
            before.metrics.push_back(values::cell(missing, true));
        }
        for (std::size_t i = 0; i < family.charts.size(); ++i) {
            before.charts.push_back({false, rows.before_cause});
        }
        return before;
    }
    py::object validation_object_before = kw_routine(rows.before);
    for (const Metric& m : family.metrics) {
        before.metrics.push_back(shown_metric(validation_object_before, m));
    }
    for (const Chart& c : family.charts) {
        before.charts.push_back(
            chart(run, validation_object_before, c, vq::format(c.before_png, run.stamp)));
    }
    return before;
}

// `table` with the columns the model was fitted on first, in the order it
// was fitted on (its feature_names_in_), then any others it holds in their
// own order: the order every step of an enactment reads, so that the
// passes, the positional settings, the refit and the after routine see the
// columns where the model has them, whatever the caller's order. A model
// fitted without column names, and a table that is no data frame, keep the
// table's order (the table itself).
py::object in_fitted_order(py::handle model, py::handle table) {
    py::object given = py::reinterpret_borrow<py::object>(table);
    py::object fitted = fitted_order(model);
    py::object frame = py::module_::import("pandas").attr("DataFrame");
    if (fitted.is_none() || !py::isinstance(table, frame)) return given;
    if (!vq::truth(table.attr("columns").attr("is_unique"))) return given;
    py::object columns = column_list(table);
    py::list order;
    for (py::handle label : fitted) {
        if (vq::contains(columns, label)) order.append(label);
    }
    for (py::handle label : columns) {
        if (!vq::contains(order, label)) order.append(label);
    }
    if (vq::eq(order, columns)) return given;
    return table.attr("reindex")(py::arg("columns") = order);
}

// Puts the helper's tables in the model's fitted order (in_fitted_order).
void fitted_column_order(py::handle self) {
    py::object model = self.attr("model");
    self.attr("X_train") = in_fitted_order(model, self.attr("X_train"));
    self.attr("X_test") = in_fitted_order(model, self.attr("X_test"));
}

// Puts the test table in the training table's column order for the refitted
// model, which is fitted on that order and must be scored in it.
void align_test_columns(py::handle self) {
    self.attr("X_test") = in_training_order(self.attr("X_train"), self.attr("X_test"));
}

// How many removed columns a failed refit names before it only counts them.
constexpr py::ssize_t NAMED_REMOVALS = 5;

// The message of a refit that failed on the columns `left` after the
// enactment removed `removed`: what was removed (the first few names and
// the count), then the library's own message.
py::object refit_failure(py::handle left, const py::list& removed, py::handle library_message) {
    const py::ssize_t count = py::len(removed);
    const py::ssize_t kept = py::len(left);
    const char* kept_plural = kept == 1 ? "" : "s";
    if (count == 0) {
        return report::concat({vq::format("The model could not be refitted on the {} column{} of "
                                          "the training table (the enactment removed none): ",
                                          kept, kept_plural),
                               py::reinterpret_borrow<py::str>(library_message)});
    }
    py::list shown;
    for (py::ssize_t i = 0; i < count && i < NAMED_REMOVALS; ++i) {
        shown.append(vq::str(removed[static_cast<size_t>(i)]));
    }
    py::object names = py::str(", ").attr("join")(shown);
    if (count > NAMED_REMOVALS) {
        names = report::concat({names, vq::format(" and {} more", count - NAMED_REMOVALS)});
    }
    return report::concat(
        {vq::format("The model could not be refitted on the {} column{} left in the training "
                    "table after the enactment removed {} column{} (",
                    kept, kept_plural, count, count == 1 ? "" : "s"),
         names, py::str("): "), py::reinterpret_borrow<py::str>(library_message)});
}

// Refits the model on the helper's training table. A fit that fails is
// reported as a refit on the columns left: an error of the library error's
// own type (callers catching it still do), whose message names the columns
// the enactment removed and ends with the library's, and whose __cause__ is
// the library's error. A type that cannot be built from one message, a
// MemoryError and an interrupt go on as they are.
void refit(py::handle self, py::handle columns_before) {
    py::object fit = self.attr("model").attr("fit");
    py::object X_train = self.attr("X_train");
    // the estimators take a nullable target for labels of no known type
    py::object y_train = plain::values(training_target(self));
    try {
        self.attr("model") = fit(X_train, y_train);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception) || e.matches(PyExc_MemoryError)) throw;
        py::object left = column_list(X_train);
        if (left.is_none()) throw;
        py::object error = e.value();
        py::object type = py::reinterpret_borrow<py::object>(py::type::handle_of(error));
        py::object renamed;
        bool built = vq::guarded([&] {
            py::object message =
                refit_failure(left, missing_columns(columns_before, X_train), vq::str(error));
            renamed = type(message);
            if (!py::type::handle_of(renamed).is(type)) renamed = py::object();
        });
        if (!built || !renamed) throw;
        renamed.attr("__cause__") = error;
        PyErr_SetObject(type.ptr(), renamed.ptr());
        throw py::error_already_set();
    }
}

// Refuses the refit of a model whose settings name columns by position
// (column_positions.hpp) when the columns the refit goes without shift or
// take away one they name, or the columns it reads that the model was never
// fitted on do: the refitted model would read another column in its place.
// Those are the columns the enactment removed and those of the model's that
// the caller had removed before it. The positions are over the columns in
// the order the model was fitted on, the training table's order for a model
// fitted without names, then any others the training table holds. Returns
// what the report says of the settings by position that could not be judged.
py::list refuse_shifted_positions(py::handle self, py::handle X_train_before) {
    py::object model = self.attr("model");
    py::object fitted = fitted_order(model);
    py::object columns_before = column_list(X_train_before);
    if (fitted.is_none()) fitted = columns_before;
    if (fitted.is_none()) return py::list();
    py::list removed = missing_columns(X_train_before, self.attr("X_train"));
    py::list removed_before;
    if (!columns_before.is_none()) {
        for (py::handle label : fitted) {
            if (!vq::contains(columns_before, label)) removed_before.append(label);
        }
    }
    return column_positions::refuse_shifted(model, fitted, removed, removed_before,
                                            self.attr("X_train"),
                                            plain::values(training_target(self)),
                                            X_train_before);
}

// The family's removals, the refit and the refitted model's answers, taken
// on the test table in the training table's column order and stored all at
// once, only when every one of them was taken. A removal that would leave
// no feature column stops it before the refit. `unjudged` gets what the
// report says of the settings by position that could not be judged.
std::vector<Recommendation> remove_and_refit(
    py::handle self, const Family& family,
    const std::function<std::vector<Recommendation>()>& removals, const TestRows& rows,
    py::list& unjudged) {
    py::object X_train_before = self.attr("X_train");
    std::vector<Recommendation> found = removals();
    if (vq::eq(self.attr("X_train").attr("shape")[py::int_(1)], py::int_(0))) {
        raise_value_error(report::concat({py::str("The enactment would leave no feature "
                                                  "column in the training table, so the "
                                                  "model was not refitted. "),
                                          family.relax(self)}));
    }
    unjudged = refuse_shifted_positions(self, X_train_before);
    align_test_columns(self);
    refit(self, X_train_before);
    ModelValues refitted = ask_model(self, self.attr("model"), family.classifier);
    store_values(self, refitted, rows.target, rows.target_table);
    // the training table the refit read, which the next enactment starts from
    remember_training(self, rows.train_target, rows.train.target_table, self.attr("X_train"));
    return found;
}

// The image-pair line of one chart; a side that was not drawn has no file,
// so its image is left out and a line says so, and why.
void image_pair_line(const report::Document& doc, const Chart& chart, const Drawn& before,
                     const Drawn& after) {
    py::object a = vq::format(BEFORE_TAG, vq::format(chart.before_png, doc.dt_string));
    py::object b = vq::format(AFTER_TAG, vq::format(chart.after_png, doc.dt_string));
    if (before.drawn && after.drawn) {
        report::line(doc, report::concat({a, b}));
        return;
    }
    if (before.drawn) report::line(doc, a);
    if (after.drawn) report::line(doc, b);
    if (!before.drawn) {
        report::line(doc, values::with_cause_md(py::str(BEFORE_NOT_DRAWN), before.cause));
    }
    if (!after.drawn) {
        report::line(doc, values::with_cause_md(py::str(AFTER_NOT_DRAWN), after.cause));
    }
}

// The before charts of an enactment that removed nothing: its report has no
// visualization section to link them from, so they are not kept. They carry
// the stamp this call claimed, so they are its own. Through the real `os`,
// like the claim itself.
void remove_before_charts(const Run& run, const Family& family) {
    py::object os = py::module_::import("os");
    for (const Chart& c : family.charts) {
        py::object path = vq::format(c.before_png, run.stamp);
        if (vq::truth(os.attr("path").attr("lexists")(path))) os.attr("remove")(path);
    }
}

// The labels as text, joined by ",".
py::str joined_labels(py::handle labels) {
    return report::join_names(vq::builtin("map")(vq::builtin("str"), labels));
}

report::Document write_report(py::handle self, const Family& family, const Before& before,
                              py::handle after_actual,
                              const std::vector<Recommendation>& recommendations, Run& run,
                              bool& written) {
    report::Document doc = report::new_document(ns, run.stamp, family.file_stem, family.title);
    report::header(doc, 1, ns("constant_title_rec_enact"));
    int flag = 0;
    // removed first, so said first; the model changed, so it is measured
    if (py::len(before.removed_by_hand) > 0) {
        report::line(doc, vq::format(REMOVED_BY_HAND_SENTENCE,
                                     joined_labels(before.removed_by_hand)));
        flag = flag + 1;
    }
    for (const Recommendation& r : recommendations) {
        if (not_empty_list(r.result())) {
            py::object sentence = r.sentence();
            report::line(doc, sentence.attr("format")(report::join_names(r.result())));
            flag = flag + 1;
        }
    }
    if (flag == 0 && before.model_changed) {
        report::line(doc, vq::format(OTHER_COLUMNS_SENTENCE,
                                     joined_labels(self.attr("X_test").attr("columns"))));
        flag = flag + 1;
    }
    for (py::handle unjudged : before.unjudged_positions) report::line(doc, unjudged);
    if (flag == 0) {
        report::paragraph(doc, ns("constant_no_changes"));
        remove_before_charts(run, family);
        report::write_document(doc, family.file_stem, &written);
        return doc;
    }

    report::header(doc, 1, ns("constant_title_metric_change"));
    py::object validation_object_after = kw_routine(routine_arguments(self, family, true, after_actual));
    std::vector<py::object> after_metrics;
    for (const Metric& m : family.metrics) {
        after_metrics.push_back(shown_metric(validation_object_after, m));
    }
    for (std::size_t i = 0; i < family.metrics.size(); ++i) {
        report::line(doc, vq::format(family.metrics[i].literal, before.metrics[i],
                                     after_metrics[i]));
    }

    std::vector<Drawn> after_drawn;
    for (const Chart& c : family.charts) {
        after_drawn.push_back(
            chart(run, validation_object_after, c, vq::format(c.after_png, doc.dt_string)));
    }

    report::header(doc, 1, ns("constant_title_vis_change"));
    report::header(doc, 2, ns("constant_title_before_after"));
    for (std::size_t i = 0; i < family.charts.size(); ++i) {
        const Chart& c = family.charts[i];
        image_pair_line(doc, c, before.charts[i], after_drawn[i]);
        if (c.then == Then::spacer) {
            report::empty_line(doc);
        } else if (c.then == Then::closing) {
            close_own(run);
            report::empty_line(doc);
            close_own(run);
        }
    }
    // from here the enactment is done (`written`): its files and its changes
    // stay, whatever showing the report does
    report::write_document(doc, family.file_stem, &written);
    return doc;
}

std::vector<const char*> chart_templates(const Family& family) {
    std::vector<const char*> templates;
    for (const Chart& c : family.charts) {
        templates.push_back(c.before_png);
        templates.push_back(c.after_png);
    }
    return templates;
}

// The helper's X_train and X_test must hold the same columns, in any order:
// the model is refitted on the training table's columns and then asked on
// the test table's, which would otherwise fail after the refit, or read one
// column in the place of another with no word. Checked when an enactment
// starts, before anything is fitted, drawn or written; a ValueError names,
// for each table, the columns it lacks that the other holds. Tables without
// column labels are left to the steps that need them.
void refuse_other_columns(py::handle self, const char* who) {
    py::object X_train = self.attr("X_train");
    py::object X_test = self.attr("X_test");
    py::object train_columns = column_list(X_train);
    py::object test_columns = column_list(X_test);
    if (train_columns.is_none() || test_columns.is_none()) return;
    if (vq::eq(train_columns, test_columns)) return;
    py::list test_lacks = columns_lacking(train_columns, test_columns);
    py::list train_lacks = columns_lacking(test_columns, train_columns);
    const py::ssize_t lacking = py::len(test_lacks) + py::len(train_lacks);
    if (lacking == 0) return;
    py::list sides;
    if (py::len(test_lacks) > 0) {
        sides.append(report::concat({py::str("X_test lacks "), named_columns(test_lacks),
                                     py::str(", which X_train holds")}));
    }
    if (py::len(train_lacks) > 0) {
        sides.append(report::concat({py::str("X_train lacks "), named_columns(train_lacks),
                                     py::str(", which X_test holds")}));
    }
    raise_value_error(report::concat(
        {vq::format("{}: the helper's X_train and X_test do not hold the same columns: ", who),
         py::str("; ").attr("join")(sides),
         vq::format(". The model is refitted on X_train's columns and then asked on X_test's, "
                    "so both tables must hold the same columns, in any order. Take {} out of "
                    "both tables, or put {} back in the table that lacks {}.",
                    lacking == 1 ? "that column" : "those columns",
                    lacking == 1 ? "it" : "them", lacking == 1 ? "it" : "them")}));
}

// One enactment: target type, report directory, before metrics and charts,
// the family's removals, the refit and the report. It is done when its
// report is written: until then, when any step raises (an interrupt too),
// the helper's tables, stored values, model and its estimators are put back
// as they were, and the figures this call opened are closed and the files it
// wrote removed before the error goes on. Once the report is written, a
// failure to show it keeps everything.
void enact(py::handle self, const Family& family,
           const std::function<std::vector<Recommendation>()>& removals) {
    refuse_other_columns(self, family.who);
    std::optional<TrainingDecided> decided;
    TestRows rows = preflight(self, family, decided);
    Snapshot saved(self);
    Run run;
    run.callers_figures = open_figures();
    report::set_target_type(self, family.target_type);
    // an earlier enactment's files keep their names: this one takes a suffix
    report::ClaimedNames claimed = report::claim_in_dir(
        ns, REPORTS_ENTRY, [&] { return self.attr("enact_report_path"); },
        self.attr("dt_string"), family.file_stem, chart_templates(family));
    py::object made_dir = claimed.made_dir;
    run.stamp = claimed.stamp;
    bool written = false;
    report::Document doc;
    try {
        fitted_column_order(self);
        Before before = measure_before(rows, family, run);
        // the columns recorded, whatever was dropped in place since
        py::object scored = rows.before_columns;
        before.removed_by_hand = missing_columns(scored, self.attr("X_test"));
        std::vector<Recommendation> lines =
            remove_and_refit(self, family, removals, rows, before.unjudged_positions);
        before.model_changed = !same_columns(scored, self.attr("X_test"));
        doc = write_report(self, family, before, rows.after_actual, lines, run, written);
    } catch (...) {
        // an interrupt while cleaning up goes on in place of the failure,
        // once every step has run
        Cleanup cleanup;
        cleanup.step([&] { close_figures_opened(run); });
        if (!written) cleanup.step([&] { saved.restore(); });
        cleanup.step([&] { report::release_names(family.file_stem, run.stamp); });
        // the directory this call made goes too, unless something else is in it
        if (!written) cleanup.step([&] { report::remove_empty_dir(made_dir); });
        cleanup.finish();
        throw;
    }
    report::show_document(ns, doc, family.file_stem);
}

Recommendation literal(std::function<py::object()> result, const char* sentence) {
    return {std::move(result), [sentence] { return py::object(py::str(sentence)); }};
}

Recommendation sparse(py::object sparsed_columns) {
    return {[sparsed_columns] { return sparsed_columns; },
            [] { return ns("constant_sent_sparse"); }};
}

// The VIF, Pearson and target lines of a correlation removal's mapping.
std::vector<Recommendation> correlation_lines(py::object correlated_columns,
                                              const char* target_sentence) {
    return {
        literal([correlated_columns] { return correlated_columns[py::str("VIF")]; },
                VIF_SENTENCE),
        literal([correlated_columns] { return correlated_columns[py::str("Pearson")]; },
                PEARSON_SENTENCE),
        literal(
            [correlated_columns] {
                return correlated_columns[ns("target_correlation_constant")];
            },
            target_sentence),
    };
}

py::object logistic_enact(py::object self) {
    enact(self, logistic_family(), [&] {
        py::object sparsed_columns = self.attr("remove_columns_sparsity")();
        py::object correlated_columns = self.attr("remove_columns_correlation")();
        std::vector<Recommendation> lines = {sparse(sparsed_columns)};
        for (Recommendation& r : correlation_lines(correlated_columns, TARGET_SENTENCE)) {
            lines.push_back(std::move(r));
        }
        return lines;
    });
    return py::none();
}

py::object linear_enact(py::object self) {
    enact(self, linear_family(), [&] {
        py::object sparsed_columns = self.attr("remove_columns_sparsity")();
        py::object correlated_columns = self.attr("remove_columns_correlation")();
        py::object skewed_columns = self.attr("remove_skew")();
        py::object kurtosis_columns = self.attr("remove_kurtosis")();
        std::vector<Recommendation> lines = {sparse(sparsed_columns)};
        for (Recommendation& r : correlation_lines(correlated_columns, LINEAR_TARGET_SENTENCE)) {
            lines.push_back(std::move(r));
        }
        lines.push_back(literal([skewed_columns] { return skewed_columns; }, SKEW_SENTENCE));
        lines.push_back(
            literal([kurtosis_columns] { return kurtosis_columns; }, KURTOSIS_SENTENCE));
        return lines;
    });
    return py::none();
}

py::object tree_classification_enact(py::object self) {
    enact(self, tree_family(), [&] {
        py::object sparsed_columns = self.attr("remove_columns_sparsity")();
        return std::vector<Recommendation>{sparse(sparsed_columns)};
    });
    return py::none();
}

// ------------------------------------------------------------- copies
//
// copy.copy, copy.deepcopy, pickle and joblib rebuild a helper as its own
// class from its state: its fields, the values of a subclass's __slots__, and
// what its records hold but the objects they check by identity. joblib
// writes every array apart from the pickle, so a prediction or a target
// that is an array loads as another object than the helper's field that it
// was: a record is carried as the tables it holds (data frames, whose
// identity every copier keeps) and whether its prediction and its target
// were the helper's fields when the state was taken; on restore it is built
// anew with the copy's fields in their place. A field assigned since on the
// original stays assigned since on the copy.

// Tells this state apart from what earlier builds give (a plain dict of
// fields, or Python's (fields, slots) for a subclass with __slots__):
// routine::marked_state().
const char* const STATE_MARK = "varquel.validations.remedy helper state, with records";
// Version 3 carries whether each record's target was assigned again through
// the helper; version 2 carried the labels each record kept, version 1 the
// tables alone, whose labels are then kept as they are.
const long STATE_VERSION = 3;

py::object get_state(py::object self) {
    return routine::marked_state(
        STATE_MARK, STATE_VERSION,
        {self.attr("__dict__"), routine::slot_values(self), records_state(self)});
}

// Whether the test table holds every column the model was fitted on: the
// names it was fitted on, or, for a model fitted without names, as many
// columns as it was fitted on where it says.
bool holds_model_columns(py::handle model, py::handle X_test) {
    py::object columns = column_list(X_test);
    if (columns.is_none()) return false;
    py::object order = fitted_order(model);
    if (!order.is_none()) {
        py::object held = vq::builtin("set")(columns);
        for (py::handle name : order) {
            if (!vq::truth(held.attr("__contains__")(name))) return false;
        }
        return true;
    }
    bool holds = true;
    vq::guarded([&] {
        py::object count = model.attr("n_features_in_");
        holds = vq::eq(count, py::int_(py::len(columns)));
    });
    return holds;
}

// A helper saved by an earlier build loads with no record of its rows. Its
// records are built from its fields as loaded, both sides, as the
// constructor builds them: the training target paired with the training
// table, and the test target with the test table, beside the model's
// answers asked again on that table (the stored ones may have been taken
// on its rows in another order, before the caller reordered it). Where the
// model cannot be asked there (a column it was fitted on taken out by hand)
// the stored answers stand for that table's, as they did before records
// were kept. Loading never fails for it: a helper whose fields are missing
// keeps no record of that side.
void records_on_load(py::handle self) {
    if (Records* kept = records_of(self, false)) {
        kept->test.reset();
        kept->train.reset();
    }
    py::dict fields = self.attr("__dict__");
    auto has = [&](std::initializer_list<const char*> names) {
        for (const char* name : names) {
            if (!fields.contains(name)) return false;
        }
        return true;
    };
    if (has({"X_train", "y_train"})) {
        remember_training(self, fields["y_train"], keep(fields["X_train"]), fields["X_train"]);
    }
    if (!has({"X_test", "y_test", "prediction", "weight"})) return;
    py::object X_test = fields["X_test"];
    py::object y_test = fields["y_test"];
    if (has({"model", "X_train"}) && holds_model_columns(fields["model"], X_test)) {
        std::optional<ModelValues> asked;
        vq::guarded([&] { asked = ask_model(self, fields["model"], /*classifier=*/false); });
        if (asked) {
            store_values(self, *asked, y_test, keep(X_test));
            return;
        }
    }
    ModelValues stored;
    stored.prediction = fields["prediction"];
    stored.weight = fields["weight"];
    stored.table = X_test;
    store_values(self, stored, y_test, keep(X_test));
}

// Takes what earlier builds gave too, which carried no record: a plain dict
// of fields, and (fields, slots).
py::object set_state(py::object self, py::object state) {
    py::object fields = state;
    py::object slots = py::none();
    py::object records = py::none();
    long version = STATE_VERSION;
    if (py::isinstance<py::tuple>(state) && py::len(state) == 5 &&
        vq::eq(state[py::int_(0)], py::str(STATE_MARK))) {
        for (long earlier : {1L, 2L}) {
            if (vq::eq(state[py::int_(1)], py::int_(earlier))) version = earlier;
        }
    }
    if (std::optional<py::tuple> t =
            routine::marked_items(self, state, STATE_MARK, version, 3)) {
        fields = (*t)[0];
        slots = (*t)[1];
        records = (*t)[2];
    } else if (py::isinstance<py::tuple>(state) && py::len(state) == 2) {
        fields = state[py::int_(0)];
        slots = state[py::int_(1)];
    }
    routine::restore_fields(self, fields, slots);
    if (!records.is_none()) {
        restore_records(self, records, version);
    } else {
        records_on_load(self);
    }
    return py::none();
}

// Sets a field as object.__setattr__ does, into the instance __dict__ (or a
// slot), and marks the recorded target of a side assigned again when it is
// the value (mark_assigned()).
py::object set_attr(py::object self, py::object name, py::object value) {
    if (PyObject_GenericSetAttr(self.ptr(), name.ptr(), value.ptr()) != 0) {
        throw py::error_already_set();
    }
    mark_assigned(self, name, value);
    return py::none();
}

// --------------------------------------------------------- the classes

py::object make_enact_helper() {
    py::object cls =
        vq::make_class("EnactHelper", py::make_tuple(vq::builtin("object")), MODULE);
    using py::arg;
    vq::add_method(cls, "__init__", &init, arg("X_train"), arg("y_train"), arg("X_test"),
                   arg("y_test"), arg("model"), arg("correlation_threshold") = 0.8,
                   arg("vif_factor") = 5, arg("probability_threshold") = 0.5,
                   arg("detect_type") = "auto-2");
    vq::add_method(cls, "remove_columns_sparsity", &remove_columns_sparsity, SPARSITY_DOC);
    vq::add_method(cls, "remove_columns_correlation", &remove_columns_correlation,
                   CORRELATION_DOC);
    vq::add_method(cls, "remove_skew", &remove_skew, SKEW_DOC);
    vq::add_method(cls, "remove_kurtosis", &remove_kurtosis, KURTOSIS_DOC);
    vq::add_method(cls, "__getstate__", &get_state);
    vq::add_method(cls, "__setstate__", &set_state);
    vq::add_method(cls, "__setattr__", &set_attr);
    return cls;
}

py::object make_enact(py::object helper) {
    py::object cls = vq::make_class("Enact", py::make_tuple(helper), MODULE);
    vq::add_method(cls, "logistic_enact", &logistic_enact, LOGISTIC_DOC);
    vq::add_method(cls, "linear_enact", &linear_enact, LINEAR_DOC);
    vq::add_method(cls, "tree_classification_enact", &tree_classification_enact, TREE_DOC);
    return cls;
}

}  // namespace

VQ_MODULE(remedy, m) {
    py::options options;
    options.disable_function_signatures();
    ns.attach(m);

    vq::import_module(ns, "os");
    vq::from_import(ns, "datetime", {"datetime"});
    vq::import_module(ns, "matplotlib.pyplot", "plt");
    vq::import_module(ns, "numpy", "np");
    vq::import_module(ns, "pandas", "pd");
    vq::from_import(ns, "IPython.display", {"display", "Markdown"});
    vq::from_import(ns, "mdutils", {"MdUtils"});
    vq::from_import(ns, "varquel.validations.routines", {"ValidationRoutine"});

    ns.set("pearson_constant", py::str("Pearson"));
    ns.set("vif_constant", py::str("VIF"));
    ns.set("target_correlation_constant", py::str("Target Correlation"));
    ns.set("constant_title_rec_enact", py::str("Recommendations enacted"));
    ns.set("constant_no_changes", py::str("No changes are recommended by Varquel."));
    ns.set("constant_title_metric_change", py::str("Change in metrics :"));
    ns.set("constant_title_vis_change", py::str("Visualization change :"));
    ns.set("constant_title_before_after", py::str("Before\\After"));
    ns.set("constant_sent_sparse",
           py::str("The columns ``{}`` have been removed since they contain more than 40 "
                   "percentage of sparse values."));

    py::object helper = make_enact_helper();
    ns.set("EnactHelper", helper);
    ns.set("Enact", make_enact(helper));
}
