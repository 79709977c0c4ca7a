/*
 * Finds the columns that the target-correlation check's chi-square test refuses for holding a
 * negative value, reproduces that test's own refusal for one column, and builds the message that
 * names those columns and what to do about them. negative_columns and refusal look up the check's
 * module on every call, so they follow whatever typing rule and library it holds then.
 * negative_values and negative_values_cause share the NO_NEGATIVE_VALUES phrase, which is how a
 * cause built by one is recognised by the other.
 */
#include "chi_square_inputs.hpp"

#include <plain_values.hpp>
#include <routine_support.hpp>

namespace chi_square {

namespace {

// The module of the check: its column typing, its constants and its
// libraries are read from there at call time, as the check reads them.
py::object check_module() {
    // Imported on every call rather than cached, so attributes read from it (const_categorical,
    // find_columns_type, sk_fs) are the module's current ones.
    return py::module_::import("varquel.validations.stats.target_assoc");
}

// The words negative_values_cause() knows such a cause by.
const char* const NO_NEGATIVE_VALUES = "takes no negative values, and ";

}  // namespace

py::list negative_columns(py::handle table, py::handle detect_type, py::handle target_type) {
    py::list found;
    vq::guarded([&] {
        py::object check = check_module();
        // Only a categorical target sends columns to the chi-square test; any other target type
        // leaves `found` empty.
        if (!vq::eq(target_type, check.attr("const_categorical"))) return;
        py::object plain_table = plain::table(table);
        py::object typed =
            routine::columns_typed(check.attr("find_columns_type"), plain_table, detect_type);
        // None means the columns could not be typed or detect_type names no rule, so nothing is
        // judged.
        if (typed.is_none()) return;
        py::list pair = vq::unpack(typed, 2);
        py::object categorical = pair[0];
        py::object numerical = pair[1];
        // in the table's order; the check takes a column named numeric for a
        // numeric one first
        for (py::handle label : plain_table.attr("columns")) {
            vq::guarded([&] {
                // A label in both lists is skipped, because the check takes a column named numeric
                // for a numeric one first.
                if (!vq::contains(categorical, label) || vq::contains(numerical, label)) return;
                py::object column = plain_table[label];
                // Each column has its own guard, so a text column that cannot be compared with 0
                // is passed over and the loop goes on to the next one.
                if (vq::truth(vq::compare(column, py::int_(0), Py_LT).attr("any")())) {
                    found.append(label);
                }
            });
        }
    });
    return found;
}

py::object refusal(py::handle table, py::handle label, py::handle target) {
    py::object said = py::none();
    vq::guarded([&] {
        py::object np = py::module_::import("numpy");
        py::object column = plain::table(table)[label].attr("to_numpy")();
        py::object values = np.attr("asarray")(plain::values(target));
        // chi2 takes a 2-D feature matrix, so the column of n values is reshaped to n rows by 1
        // column.
        check_module().attr("sk_fs").attr("chi2")(column.attr("reshape")(-1, 1), values);
    }, said);
    return said;
}

py::str negative_values(py::handle columns, py::handle detect_type, py::handle cause,
                        const char* scaled, const char* then) {
    py::list shown;
    for (py::handle label : columns) shown.append(vq::format("{!r}", label));
    return vq::format(
        "its chi-square test, which judges each column that detect_type {0!r} types as "
        "categorical against the categorical target, {1}{2} {3} some ({4}). Code such a column "
        "0/1 (0, 1, 2, ... where it has more values), or scale {5} to [0, 1], {6}.",
        detect_type, NO_NEGATIVE_VALUES, py::str(", ").attr("join")(shown),
        py::len(columns) == 1 ? "holds" : "hold", cause, scaled, then);
}

bool negative_values_cause(const py::str& cause) {
    // The test is a plain substring search, so any cause that contains the phrase counts, wherever
    // the phrase appears in it.
    return vq::truth(cause.attr("__contains__")(py::str(NO_NEGATIVE_VALUES)));
}

}  // namespace chi_square
