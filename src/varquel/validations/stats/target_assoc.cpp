// Feature-target correlation structure.
//
// Six single-column tests (a linearity verdict and five association tests)
// and the driver that picks one test per feature column from the column's
// type, the target's type and the verdict, and lists the columns that show
// no association. The tests call the statistics libraries through the names
// bound in this module; the driver reads the tests, the constants and the
// column typing from the module at call time, so rebinding any of them takes
// effect.
#include <plain_values.hpp>
#include <routine_support.hpp>
#include <vq.hpp>

#include <array>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

vq::Namespace ns;

bool greater(py::handle a, py::handle b) { return vq::truth(vq::compare(a, b, Py_GT)); }
bool less(py::handle a, py::handle b) { return vq::truth(vq::compare(a, b, Py_LT)); }

// r > t or r < -t; a NaN fails both, so it never counts as associated.
bool beyond(py::handle r, py::handle t) {
    if (greater(r, t)) return true;
    py::object negated = -py::reinterpret_borrow<py::object>(t);
    return less(r, negated);
}

py::object as_column(py::handle values) {
    // values.reshape(-1, 1): n rows of one feature
    return py::reinterpret_borrow<py::object>(values).attr("reshape")(-1, 1);
}

// --------------------------------------------------- single-column tests

// The tests read the column and the target by position: a target series on
// the column's own row labels in another order is read in the column's order.
// They read the target's values from a series, so an uncertain pairing is
// mended by labels alone.
py::object paired(const char* who, py::handle column, py::object target) {
    return plain::in_table_order(target, column, who, "target", "column",
                                 plain::Fixes::labelled);
}

py::object helper_find_linearity(py::object column, py::object target) {
    target = paired("helper_find_linearity", column, target);
    py::object r = ns("sci_stat").attr("pearsonr")(column.attr("values"), target.attr("values"))[py::int_(0)];
    return beyond(r, py::float_(0.3)) ? ns("const_linear") : ns("const_non_linear");
}

py::object correlation_test(const char* test, py::handle first, py::handle second,
                            py::object correlation_threshold) {
    py::object r = ns("sci_stat").attr(test)(first, second)[py::int_(0)];
    return py::int_(beyond(r, correlation_threshold) ? 1 : 0);
}

py::object helper_pearson(py::object column, py::object target, py::object correlation_threshold) {
    target = paired("helper_pearson", column, target);
    return correlation_test("pearsonr", column.attr("values"), target.attr("values"),
                            correlation_threshold);
}

py::object helper_spearman(py::object column, py::object target, py::object correlation_threshold) {
    target = paired("helper_spearman", column, target);
    return correlation_test("spearmanr", column.attr("values"), target.attr("values"),
                            correlation_threshold);
}

py::object p_value_test(const char* who, const char* score, py::object column,
                        py::object target, py::object probability_threshold) {
    target = paired(who, column, target);
    py::object scores = ns("sk_fs").attr(score)(as_column(column.attr("values")), target.attr("values"));
    py::object p = scores[py::int_(1)][py::int_(0)];
    return py::int_(less(p, probability_threshold) ? 1 : 0);
}

py::object helper_anova(py::object column, py::object target, py::object probability_threshold) {
    return p_value_test("helper_anova", "f_classif", column, target, probability_threshold);
}

py::object helper_kendall(py::object column, py::object target, py::object correlation_threshold) {
    target = paired("helper_kendall", column, target);
    // handed over as given: plain lists work here
    return correlation_test("kendalltau", column, target, correlation_threshold);
}

py::object helper_chi2(py::object column, py::object target, py::object probability_threshold) {
    return p_value_test("helper_chi2", "chi2", column, target, probability_threshold);
}

// ------------------------------------------------- correlation with target

// `a, b = pair`, with Python's errors for any other number of items.
std::pair<py::object, py::object> unpack_pair(py::handle pair) {
    py::list items = vq::unpack(pair, 2);
    return {items[0], items[1]};
}

// One case of the driver: the test it runs, its threshold and the summary row
// that reports the columns it flags.
struct Case {
    const char* test;
    bool correlation;        // correlation threshold, else probability threshold
    const char* method;      // "Method used"
    const char* linearity;   // constant name of the linearity cell, or nullptr for "Either"
    const char* column_type; // constant names of the two type words
    const char* target_type;
};

// Row order of the summary, and the index each case of the choice below fills.
enum : size_t { PEARSON, SPEARMAN, ANOVA_LEFT, KENDALL_LEFT, ANOVA_RIGHT, KENDALL_RIGHT, CHI_SQUARE, N_CASES };

const std::array<Case, N_CASES> CASES = {{
    {"helper_pearson", true, "Pearson Correlation", "const_linear", "const_numeric", "const_numeric"},
    {"helper_spearman", true, "Spearman Correlation", "const_non_linear", "const_numeric", "const_numeric"},
    {"helper_anova", false, "Anova Test", "const_linear", "const_numeric", "const_categorical"},
    {"helper_kendall", true, "Kendall Correlation", "const_non_linear", "const_numeric", "const_categorical"},
    {"helper_anova", false, "Anova Test", "const_linear", "const_categorical", "const_numeric"},
    {"helper_kendall", true, "Kendall Correlation", "const_non_linear", "const_categorical", "const_numeric"},
    {"helper_chi2", false, "Chi square test", nullptr, "const_categorical", "const_categorical"},
}};

py::object capitalized(const char* constant) { return ns(constant).attr("capitalize")(); }

py::object correlation_with_target(py::object dataframe, py::object target, py::object detect_type,
                                   py::object target_type, py::object probability_threshold,
                                   py::object correlation_threshold) {
    // nullable columns and targets as their plain values
    dataframe = plain::table(dataframe);
    // a series on the table's labels in another order, in the table's order:
    // the tests below pair the target with each column by position
    target = plain::in_table_order(plain::values(target), dataframe, "correlation_with_target",
                                   "target", "dataframe");
    py::object labels = dataframe.attr("columns").attr("values");
    // any other target type would match no case and report every column as
    // kept: refuse it before a test runs
    py::object numeric = ns("const_numeric");
    py::object categorical = ns("const_categorical");
    if (!vq::eq(target_type, numeric) && !vq::eq(target_type, categorical)) {
        throw py::value_error(
            vq::format("target_type must be {!r} or {!r}, not {!r}", numeric, categorical, target_type)
                .cast<std::string>());
    }
    // every test correlates the target's values: say so when they are not
    // numbers, rather than let the first test fail on a sum of texts
    if (py::len(labels) > 0 && !plain::holds_numbers(target)) {
        plain::refuse_target("correlation_with_target", "target", target,
                             plain::dtype_text(target));
    }
    // The tests pair the target with each column by label: give it the
    // table's own labels, position by position (an array or a series on
    // other labels is read by position; labels of its own, 0 ... n-1, would
    // pair it with the wrong rows of a shuffled table).
    py::object pd = ns("pd");
    target = plain::on_table_labels(target, dataframe);
    if (!py::isinstance(target, pd.attr("Series"))) target = pd.attr("Series")(target);

    py::object categorical_columns, numerical_columns;
    py::object typing = routine::columns_typed(ns("find_columns_type"), dataframe, detect_type);
    const bool typed = !typing.is_none();
    if (typed) {
        std::tie(categorical_columns, numerical_columns) = unpack_pair(typing);
    } else {
        vq::print("Enter the name of detect type for columns properly");
    }
    if (!typed && py::len(labels) > 0) {
        // without a typing rule no column can be judged; say what is accepted
        throw py::value_error(
            vq::format("detect_type must be \"datatype\" or \"auto-N\" with N a whole number "
                       "(for example \"auto-2\"), not {!r}",
                       detect_type));
    }

    std::array<py::list, N_CASES> flagged;
    for (py::handle label : labels) {
        py::object verdict = ns("helper_find_linearity")(dataframe[label], target);
        // the first matching case decides; membership first, as the rule reads
        bool numerical = vq::contains(numerical_columns, label);
        size_t chosen = N_CASES;
        if (numerical && vq::eq(target_type, ns("const_numeric"))) {
            if (vq::eq(verdict, ns("const_linear"))) chosen = PEARSON;
            else if (vq::eq(verdict, ns("const_non_linear"))) chosen = SPEARMAN;
        } else if (numerical && vq::eq(target_type, ns("const_categorical"))) {
            if (vq::eq(verdict, ns("const_linear"))) chosen = ANOVA_LEFT;
            else if (vq::eq(verdict, ns("const_non_linear"))) chosen = KENDALL_LEFT;
        } else {
            bool categorical = vq::contains(categorical_columns, label);
            if (categorical && vq::eq(target_type, ns("const_numeric"))) {
                if (vq::eq(verdict, ns("const_linear"))) chosen = ANOVA_RIGHT;
                else if (vq::eq(verdict, ns("const_non_linear"))) chosen = KENDALL_RIGHT;
            } else if (categorical && vq::eq(target_type, ns("const_categorical"))) {
                chosen = CHI_SQUARE;
            }
        }
        if (chosen == N_CASES) continue;
        const Case& c = CASES[chosen];
        py::object threshold = c.correlation ? correlation_threshold : probability_threshold;
        // A categorical column against a numeric target: the target's values
        // are grouped by the column's categories, so the target is the
        // feature and the column the class labels.
        py::object result = chosen == ANOVA_RIGHT
                                ? ns(c.test)(target, dataframe[label], threshold)
                                : ns(c.test)(dataframe[label], target, threshold);
        if (vq::eq(result, py::int_(0))) flagged[chosen].append(label);
    }

    py::list names;
    for (const char* n : {"Method used", "Linearity relation with target", "Column Type",
                          "Target Type", "Columns to Remove"}) {
        names.append(n);
    }
    py::object summary = pd.attr("DataFrame")(py::arg("columns") = names);
    py::list keys = py::list(summary.attr("columns"));
    for (size_t i = 0; i < N_CASES; ++i) {
        if (py::len(flagged[i]) == 0) continue;
        const Case& c = CASES[i];
        py::dict row;
        row[keys[0]] = py::str(c.method);
        row[keys[1]] = c.linearity ? ns(c.linearity) : py::str("Either");
        row[keys[2]] = capitalized(c.column_type);
        row[keys[3]] = capitalized(c.target_type);
        // the labels' texts: a frame built from an array has integer labels
        py::list texts;
        for (py::handle label : flagged[i]) texts.append(vq::str(label));
        row[keys[4]] = py::str(",").attr("join")(texts);
        // appending one row, renumbering the row labels
        py::list one_row;
        one_row.append(row);
        py::list parts;
        parts.append(summary);
        parts.append(pd.attr("DataFrame")(one_row));
        summary = pd.attr("concat")(parts, py::arg("ignore_index") = true);
    }
    return summary;
}

// ------------------------------------------------------------ docstrings

const char* DOC_LINEARITY =
    "\n    Linearity relation of a column with the target, judged by their pearson correlation\n\n"
    "    :param column: Series - Feature column\n"
    "    :param target: Series - Target values\n    ";
const char* DOC_PEARSON =
    "\n    Checks whether the pearson correlation of a column with the target exceeds the threshold\n\n"
    "    :param column: Series - Feature column\n"
    "    :param target: Series - Target values\n"
    "    :param correlation_threshold: float - Bound on the absolute correlation\n    ";
const char* DOC_SPEARMAN =
    "\n    Checks whether the spearman correlation of a column with the target exceeds the threshold\n\n"
    "    :param column: Series - Feature column\n"
    "    :param target: Series - Target values\n"
    "    :param correlation_threshold: float - Bound on the absolute correlation\n    ";
const char* DOC_ANOVA =
    "\n    Checks whether the anova f-test p value of a column against the target is below the threshold\n\n"
    "    :param column: Series - Feature column\n"
    "    :param target: Series - Target classes\n"
    "    :param probability_threshold: float - Bound on the p value\n    ";
const char* DOC_KENDALL =
    "\n    Checks whether the kendall tau correlation of a column with the target exceeds the threshold\n\n"
    "    :param column: Series or list - Feature column\n"
    "    :param target: Series or list - Target values\n"
    "    :param correlation_threshold: float - Bound on the absolute correlation\n    ";
const char* DOC_CHI2 =
    "\n    Checks whether the chi square p value of a column against the target is below the threshold\n\n"
    "    :param column: Series - Feature column of non-negative values\n"
    "    :param target: Series - Target classes\n"
    "    :param probability_threshold: float - Bound on the p value\n    ";
const char* DOC_CORRELATION_WITH_TARGET =
    "\n    Correlation filtering of the features with the target, depending on the data type of each "
    "column and its linearity relation with the target\n\n"
    "    :param dataframe: DataFrame - Features\n"
    "    :param target: Series - Target values\n"
    "    :param detect_type: str - Rule for the column types (auto-x/datatype)\n"
    "    :param target_type: str - Type of the target (numeric/categorical)\n    ";

}  // namespace

VQ_MODULE(target_assoc, m) {
    py::options options;
    options.disable_function_signatures();
    ns.attach(m);

    vq::import_module(ns, "pandas", "pd");
    // process-wide: the summary's column lists are shown in full from now on
    ns("pd").attr("set_option")("display.max_colwidth", py::none());
    vq::import_module(ns, "scipy.stats", "sci_stat");
    vq::from_import_as(ns, "sklearn", "feature_selection", "sk_fs");
    vq::from_import(ns, "varquel.code_generation.frame_snippets", {"find_columns_type"});

    m.attr("const_linear") = "Linear";
    m.attr("const_non_linear") = "Non Linear";
    m.attr("const_numeric") = "numeric";
    m.attr("const_categorical") = "categorical";

    using py::arg;
    vq::def(m, "helper_find_linearity", &helper_find_linearity, arg("column"), arg("target"),
            DOC_LINEARITY);
    vq::def(m, "helper_pearson", &helper_pearson, arg("column"), arg("target"),
            arg("correlation_threshold"), DOC_PEARSON);
    vq::def(m, "helper_spearman", &helper_spearman, arg("column"), arg("target"),
            arg("correlation_threshold"), DOC_SPEARMAN);
    vq::def(m, "helper_anova", &helper_anova, arg("column"), arg("target"),
            arg("probability_threshold"), DOC_ANOVA);
    vq::def(m, "helper_kendall", &helper_kendall, arg("column"), arg("target"),
            arg("correlation_threshold"), DOC_KENDALL);
    vq::def(m, "helper_chi2", &helper_chi2, arg("column"), arg("target"),
            arg("probability_threshold"), DOC_CHI2);
    vq::def(m, "correlation_with_target", &correlation_with_target, arg("dataframe"), arg("target"),
            arg("detect_type"), arg("target_type"), arg("probability_threshold") = 0.5,
            arg("correlation_threshold") = 0.9, DOC_CORRELATION_WITH_TARGET);
}
