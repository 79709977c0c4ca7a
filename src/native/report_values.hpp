// What the three reports make of their inputs and of the getters' results
// before writing them: the feature table must be a data frame, and a result
// that could not be computed is written as such.
//
// A getter that fails gives None (after printing the inputs it found
// missing, if any); the report then writes one of the texts below where the
// result would have gone, with the error that stopped the getter when the
// getter left it (routine::failure_cause), and goes on with the next step.
#pragma once

#include <report_support.hpp>
#include <vq.hpp>

#include <initializer_list>

namespace values {
namespace py = pybind11;

// Raises ValueError unless self.data is a pandas DataFrame: the reports name
// columns throughout. Called before anything is printed or written.
void require_data_frame(py::handle self);

// What a getter gave, and why it gave None when it left a cause: the
// missing-parameter lines it printed, when it found inputs missing, else the
// error's type and the first line of its message; None when unknown.
struct Outcome {
    py::object value;
    py::object cause;
    // The getter gave None.
    bool failed() const { return value.is_none(); }
};

// self.<getter>(), with the cause of a failure.
Outcome ask(py::handle self, const char* getter);

// The cell of a table whose value could not be computed.
extern const char* const NOT_COMPUTED_CELL;  // "Not computed"

// A cause as the reports write it: whole up to CAUSE_LIMIT characters; a
// longer one (a message can hold a whole table) keeps its first CAUSE_LIMIT
// characters, followed by CUT_MARK ("…", one character). A pairing refusal
// (plain::pairing_cause) is written whole, however long: its fixes are each
// for a condition of their own, and a cut one would be followed as written.
// So is the chi-square test's refusal of negative values
// (chi_square::negative_values_cause), whose fix comes last.
extern const py::ssize_t CAUSE_LIMIT;  // 300
extern const char* const CUT_MARK;     // the ellipsis U+2026
py::str short_cause(py::handle cause);

// `what` + " could not be computed: its inputs are missing or unusable (see
// the messages printed by the report, if any)."; `number` (a console line
// number such as "1. ") goes first. A known cause follows as " Cause: " and
// the cause (short_cause), which the Markdown form sets as one code span
// (report::code_span), so that nothing in an error message reads as
// Markdown.
py::str not_computed(const char* what, const Outcome& outcome, const char* number = "");
py::str not_computed_md(const char* what, const Outcome& outcome);

// The same for a chart: report::CHART_NOT_DRAWN and the cause.
py::str not_drawn(py::handle cause);
py::str not_drawn_md(py::handle cause);

// `text` followed by " Cause: " and the cause as one code span, as the
// Markdown forms above write it; `text` alone when the cause is unknown.
py::str with_cause_md(py::handle text, py::handle cause);

// The value itself, or in place of None NOT_COMPUTED_CELL, followed by ": "
// and the cause when it is known (short_cause; a code span for Markdown).
py::object cell(const Outcome& outcome, bool markdown);

// The text shown in place of `value`, what self.<getter>() gave, when the
// measure is not defined for the routine's rows: the adjusted R square
// (get_r_square_adjusted) is NaN where the rows leave it no degrees of
// freedom (N - p - 1 <= 0, N the routine's predictions and p its
// no_of_features), shown as NOT_COMPUTED_CELL followed by ": not defined for
// N rows and p features (it needs at least p + 2 rows)". Null for every
// other getter and value.
py::object not_defined(py::handle self, const char* getter, py::handle value);

// What the not-computed sentences call each result.
extern const char* const SPARSITY_CHECK;            // "The sparsity check"
extern const char* const SKEWNESS_RANKING;          // "The skewness ranking"
extern const char* const KURTOSIS_RANKING;          // "The kurtosis ranking"
extern const char* const PEARSON_CHECK;             // "The Pearson check"
extern const char* const VIF_CHECK;                 // "The VIF check"
extern const char* const TARGET_CHECK;              // "The correlation with the target"
extern const char* const CHI_SQUARE_TABLE;          // "The chi square table"
extern const char* const MUTUAL_INFORMATION_TABLE;  // "The mutual information table"

// Prints a getter's result as it is, or its not-computed sentence.
void print_result(const Outcome& result, const char* what);

// Writes a getter's frame as a centred table with `columns`, or its
// not-computed sentence.
void result_table(const report::Document& doc, const Outcome& table, const char* what,
                  std::initializer_list<const char*> columns);

}  // namespace values
