/*
 * Turns the outcome of a report's getter into text for the console or for Markdown. `ask` calls
 * the getter and, only when the result failed, takes the cause from the routine. The other helpers
 * turn a failed outcome into a "could not be computed", "Not computed" or chart-not-drawn message
 * with that cause attached. The cause is shortened by `short_cause` and, for Markdown, wrapped in
 * a code span. `not_defined` explains a NaN adjusted R square by the row and feature counts.
 * `print_result` and `result_table` print or tabulate a result, or its refusal in its place.
 */
#include "report_values.hpp"

#include <chi_square_inputs.hpp>
#include <plain_values.hpp>
#include <routine_support.hpp>

#include <cmath>
#include <cstring>
#include <string>

namespace values {

const char* const NOT_COMPUTED_CELL = "Not computed";

// A cause of 301 characters keeps its first 300 and gets CUT_MARK appended; one of 300 or fewer is
// returned whole.
const py::ssize_t CAUSE_LIMIT = 300;
const char* const CUT_MARK = "…";

py::str short_cause(py::handle cause) {
    py::str text(cause);
    if (py::len(text) <= static_cast<size_t>(CAUSE_LIMIT)) return text;
    // a pairing refusal names the fixes to follow, each under its
    // condition: cut, it would leave the first one to be followed blindly;
    // the chi-square test's refusal of negative values ends with its fix
    if (plain::pairing_cause(text) || chi_square::negative_values_cause(text)) return text;
    py::str kept = text[py::slice(0, CAUSE_LIMIT, 1)];
    return kept + py::str(CUT_MARK);
}

namespace {

const char* const UNUSABLE =
    " could not be computed: its inputs are missing or unusable (see the messages printed by the "
    "report, if any).";

// " Cause: " and the cause, cut short (short_cause), as one code span for
// Markdown, so that nothing in an error message reads as Markdown; nothing
// when the cause is unknown.
py::str cause_text(py::handle cause, const char* lead, bool markdown) {
    if (cause.is_none()) return py::str("");
    py::str text = short_cause(cause);
    // Only the cause goes into the code span; the lead stays plain text, so Markdown output reads
    // " Cause: " followed by the quoted error.
    return py::str(lead) + (markdown ? report::code_span(text) : text);
}

}  // namespace

void require_data_frame(py::handle self) {
    py::object data = self.attr("data");
    py::object frame = py::module_::import("pandas").attr("DataFrame");
    if (py::isinstance(data, frame)) return;
    // The message names the type actually passed, for example "list" when data is a list of rows.
    py::str kind = py::type::of(data).attr("__name__");
    throw py::value_error(vq::format(
        "data must be a data frame (pandas.DataFrame) whose columns are the features, not {}",
        kind));
}

Outcome ask(py::handle self, const char* getter) {
    // The cause stays None for a result that did not fail, so the message builders then append
    // nothing.
    Outcome outcome{self.attr(getter)(), py::none()};
    if (outcome.failed()) outcome.cause = routine::failure_cause(self, getter);
    return outcome;
}

py::str not_computed(const char* what, const Outcome& outcome, const char* number) {
    // `number` is put directly in front of `what`, with no separator added, so it must carry its
    // own spacing.
    return py::str(std::string(number) + what + UNUSABLE) +
           cause_text(outcome.cause, " Cause: ", false);
}

py::str not_computed_md(const char* what, const Outcome& outcome) {
    return py::str(std::string(what) + UNUSABLE) + cause_text(outcome.cause, " Cause: ", true);
}

py::str not_drawn(py::handle cause) {
    return py::str(report::CHART_NOT_DRAWN) + cause_text(cause, " Cause: ", false);
}

py::str not_drawn_md(py::handle cause) {
    return py::str(report::CHART_NOT_DRAWN) + cause_text(cause, " Cause: ", true);
}

py::str with_cause_md(py::handle text, py::handle cause) {
    return py::str(text) + cause_text(cause, " Cause: ", true);
}

py::object cell(const Outcome& outcome, bool markdown) {
    if (!outcome.failed()) return outcome.value;
    // A failed cell reads "Not computed" and then ": " and the cause when one is known, or just
    // "Not computed" otherwise.
    return py::str(NOT_COMPUTED_CELL) + cause_text(outcome.cause, ": ", markdown);
}

namespace {

// `count` and `noun`, plural unless the count is 1.
py::str counted(long long count, const char* noun) {
    return vq::format("{} {}{}", count, noun, count == 1 ? "" : "s");
}

}  // namespace

py::object not_defined(py::handle self, const char* getter, py::handle value) {
    // Only a NaN float from get_r_square_adjusted gets an explanation; for anything else an empty
    // handle comes back.
    if (std::strcmp(getter, "get_r_square_adjusted") != 0 || !PyFloat_Check(value.ptr()) ||
        !std::isnan(PyFloat_AS_DOUBLE(value.ptr()))) {
        return py::object();
    }
    long long rows = 0, features = 0;
    // When either count cannot be read, this returns the empty handle instead of raising.
    // operator.index also turns away a float feature count here.
    if (!vq::guarded([&] {
            rows = static_cast<long long>(py::len(self.attr("predicted")));
            features = py::module_::import("operator")
                           .attr("index")(self.attr("no_of_features"))
                           .cast<long long>();
        })) {
        return py::object();
    }
    // With 5 rows and 4 features, 5 - 4 - 1 = 0, so the text reads "Not computed: not defined for
    // 5 rows and 4 features (it needs at least 6 rows)".
    if (rows - features - 1 > 0) return py::object();
    return vq::format("{}: not defined for {} and {} (it needs at least {} rows)",
                      NOT_COMPUTED_CELL, counted(rows, "row"), counted(features, "feature"),
                      features + 2);
}

const char* const SPARSITY_CHECK = "The sparsity check";
const char* const SKEWNESS_RANKING = "The skewness ranking";
const char* const KURTOSIS_RANKING = "The kurtosis ranking";
const char* const PEARSON_CHECK = "The Pearson check";
const char* const VIF_CHECK = "The VIF check";
const char* const TARGET_CHECK = "The correlation with the target";
const char* const CHI_SQUARE_TABLE = "The chi square table";
const char* const MUTUAL_INFORMATION_TABLE = "The mutual information table";

void print_result(const Outcome& result, const char* what) {
    if (result.failed()) {
        vq::print(not_computed(what, result));
    } else {
        vq::print(result.value);
    }
}

void result_table(const report::Document& doc, const Outcome& table, const char* what,
                  std::initializer_list<const char*> columns) {
    // A failed table is replaced by a single line naming what failed and its cause; no empty table
    // is written.
    if (table.failed()) {
        report::line(doc, not_computed_md(what, table));
    } else {
        report::frame_table(doc, table.value, columns);
    }
}

}  // namespace values
