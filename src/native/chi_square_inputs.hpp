// The negative values the target-correlation check's chi-square test
// refuses (correlation_with_target, beside a categorical target): which
// columns it judges that hold one, whether an error is that refusal, and the
// words that name those columns and the fix. A standardised or centred
// two-valued column (a 0/1 flag after a StandardScaler) is the usual one.
// The routine's getter and the enactments' removal pass say it in these
// words, each with the fix that fits what it holds.
#pragma once

#include <vq.hpp>

namespace chi_square {
namespace py = pybind11;

// The labels of the columns of `table` that correlation_with_target(table,
// target, detect_type, target_type) judges by its chi-square test and that
// hold a negative value, in the table's column order. A column is judged by
// it where target_type is "categorical" and detect_type types the column
// categorical and not numeric, by the typing the check reads
// (target_assoc.find_columns_type: "datatype", or "auto-N" by N). Each
// column is read as the check reads it (plain::table). Empty where the
// target is not categorical, detect_type names no typing rule, or the
// columns cannot be typed; a column that cannot be compared with 0 (text)
// is passed over. Never raises an ordinary error.
py::list negative_columns(py::handle table, py::handle detect_type, py::handle target_type);

// The refusal the chi-square test gives column `label` of `table` beside
// `target` (read by position), as "TypeName: message" (vq::describe), or
// None where it gives none. An error whose description equals it is that
// refusal: the check runs the test on the columns in order, and every
// column with a negative value is refused in the same words.
py::object refusal(py::handle table, py::handle label, py::handle target);

// "its chi-square test, which judges each column that detect_type
// 'auto-2' types as categorical against the categorical target, takes no
// negative values, and 'a', 'b' hold some (<cause>). Code such a column 0/1
// (0, 1, 2, ... where it has more values), or scale <scaled> to [0, 1],
// <then>." `columns` are the labels negative_columns() gives (shown by
// repr), `cause` the error's text; `scaled` names the tables to scale and
// `then` what to do with them, as the caller holds them: an enactment
// ("the tables", "in both tables, and fit the model on them again"), a
// routine ("data", "and pass that table as data ...").
py::str negative_values(py::handle columns, py::handle detect_type, py::handle cause,
                        const char* scaled, const char* then);

// Whether `cause` holds the words of negative_values(): a report writes such
// a cause whole, however long, so that the fix at its end can be read.
bool negative_values_cause(const py::str& cause);

}  // namespace chi_square
