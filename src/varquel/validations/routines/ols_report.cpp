// Linear regression report: a console report and a Markdown report of one routine object,
// run by the routine's two report switches. The routine is the only input;
// this module never imports the routine core, which imports it.
#include <report_support.hpp>
#include <report_values.hpp>
#include <vq.hpp>

#include <cstring>
#include <initializer_list>

namespace py = pybind11;

// the not-computed sentences and their names, shared by the three reports
using values::CHI_SQUARE_TABLE;
using values::KURTOSIS_RANKING;
using values::MUTUAL_INFORMATION_TABLE;
using values::PEARSON_CHECK;
using values::print_result;
using values::result_table;
using values::SKEWNESS_RANKING;
using values::SPARSITY_CHECK;
using values::TARGET_CHECK;
using values::VIF_CHECK;

namespace {

// Bound to this module by ns.attach in the module body; measure reads its "const_" recommendations
// through it, and the report helpers get it too. Rows can be built only after the module has been
// set up.
vq::Namespace ns;

// The same stem goes to open_document at the start of the Markdown report and to finish_document
// at its end.
const char* const MARKDOWN_STEM = "./Reports/Linear_regression_report";
// The {} is filled by the report helpers. Both image templates are also handed to open_document
// before any section is written.
const char* const RESIDUAL_PNG = "./Reports/residual_plot{}.png";
const char* const RELATION_PNG = "./Reports/relation_plot{}.png";

// Wraps a C string as a Python str for vq::print. It is used only for fixed sentences; anything
// holding routine values goes through vq::format or report::concat instead.
void say(const char* text) { vq::print(py::str(text)); }

// One entry of the intra-correlation result, or, when the check gave no
// result, the failed outcome itself (its not-computed sentence is written then).
values::Outcome correlation_entry(const values::Outcome& correlation, const char* key) {
    // The failed outcome is passed on whole, so the caller prints the not-computed sentence under
    // the Pearson or VIF name. One failed intra-correlation check therefore reports both entries
    // as not computed.
    if (correlation.failed()) return correlation;
    // The keyed entry is paired with None as the second member. A successful result that lacks the
    // key raises from the lookup instead of being reported as not computed.
    return {correlation.value[py::str(key)], py::none()};
}

// [label, value, recommendation] as a real list, built in that order. An
// adjusted R square that the rows leave undefined is said to be so.
// A recommendation starting with "const_" names a module constant, read when
// the row is built.
py::list measure(py::handle self, const char* label, const char* getter,
                 const char* recommendation, bool markdown) {
    // Cells are appended in the order label, value, recommendation, which the three-column
    // measures tables depend on.
    py::list row;
    row.append(py::str(label));
    values::Outcome outcome = values::ask(self, getter);
    // When not_defined returns a set object, that object replaces the value cell. The test on the
    // next line checks that the handle is non-null, not Python truthiness.
    py::object undefined = values::not_defined(self, getter, outcome.value);
    row.append(undefined ? undefined : values::cell(outcome, markdown));
    // Six is the length of "const_". For example, "const_smaller_better" is looked up through ns
    // and gives "Smaller the better", the value assigned in the module body. ">0.8" does not match
    // and is written as it stands.
    if (std::strncmp(recommendation, "const_", 6) == 0) {
        // The constant is looked up again for every row. A module attribute changed after loading
        // therefore shows up in the next report.
        row.append(ns(recommendation));
    } else {
        row.append(py::str(recommendation));
    }
    return row;
}

// The rows of the measures table: ">0.8" for the two R squares, the module's
// constant (read when each row is built) for the three errors.
py::list measures(py::handle self, bool markdown) {
    // There are five rows in a fixed order: the two R squares with ">0.8", then MSE, MAE and RMSE
    // with the shared constant. The markdown flag only changes how values::cell renders each
    // value.
    py::list results;
    results.append(measure(self, "R square", "get_r_square", ">0.8", markdown));
    results.append(measure(self, "R square adjusted", "get_r_square_adjusted", ">0.8", markdown));
    results.append(
        measure(self, "Mean squared error", "get_mse", "const_smaller_better", markdown));
    results.append(
        measure(self, "Mean absolute error", "get_mae", "const_smaller_better", markdown));
    results.append(
        measure(self, "Root mean squared error", "get_rmse", "const_smaller_better", markdown));
    return results;
}

// ------------------------------------------------------------------ console

// A ranking as an org table, or its not-computed sentence.
void print_ranking(const values::Outcome& results, const char* value_header, const char* what) {
    // A failed ranking prints only its not-computed sentence under the given name. Otherwise the
    // value is printed as a table with the headers Feature and the given value header.
    if (results.failed()) {
        vq::print(values::not_computed(what, results));
    } else {
        report::print_table(ns, results.value, {"Feature", value_header});
    }
}

py::object print_report(py::object self) {
    // Only a data frame of features is required. This report has no check on the target's classes,
    // and a failure here stops the report before anything is printed.
    values::require_data_frame(self);
    // The target type is set to "numeric" before the first getter is asked. The Markdown report
    // passes the same "numeric" to open_document.
    report::set_target_type(self, "numeric");

    // Phase 1: nature of data
    report::print_phase_title(1);
    values::Outcome sparsity_outcome = values::ask(self, "get_check_sparsity");
    py::handle sparsity = sparsity_outcome.value;
    say("Sparsity Check :");
    // There are three outcomes: the check failed, it found no sparse columns, or it lists them.
    // The same three-way order is repeated for Pearson, VIF and target correlation below.
    if (sparsity_outcome.failed()) {
        vq::print(values::not_computed(SPARSITY_CHECK, sparsity_outcome));
    } else if (report::is_empty_list(sparsity)) {
        say("There are no sparse columns in the given data.\n");
    } else {
        // bold_names takes a prefix, the column names and a suffix. The prefix opens bold with the
        // escape code, and any closing of it is left to bold_names.
        vq::print(report::bold_names(
            py::str("The columns \033[1m"), sparsity,
            py::str(" has more than 40 percentage missing values. These columns are sparse and "
                    "it is recommended to remove these columns.\n")));
    }

    say("Distribution checks :");
    say("1. Every regression model has an assumption of multivariate normaility.\n"
        "Multivariate normality means that regression requires all its variables to be "
        "normal. By having skewed data we violate the assumption of normality.");
    say("Tips :\n\tSkewness is the measure of symmetry or asymmetry of data distribution.\n"
        "\tskewness = 0 : normally distributed.\n"
        "\tskewness > 0 : more weight in the left tail of the distribution.\n"
        "\tskewness < 0 : more weight in the right tail of the distribution.\n"
        "Generic Recommendation : Include features in range of -1.96 to 1.96");
    // The getter is asked inside the call, so a failed skew check only replaces this table and
    // printing carries on to kurtosis.
    print_ranking(values::ask(self, "get_skew_check"), "Skew", SKEWNESS_RANKING);
    say("2. Kurtosis refers to the degree of presence of outliers in the distribution. "
        "Kurtosis is a statistical measure, whether the data is heavy-tailed or light-tailed "
        "in a normal distribution.");
    say("Tips: \n\tA large kurtosis value often means that the tails of the distribution are "
        "getting more extreme values than the tail of the normal distribution. This may lead "
        "to a length of 6 or 7 standard deviations from the mean. Similarly, If the kurtosis "
        "value is very low, the tail of the distribution will be less lengthy than the tail of "
        "a normal distribution (less than 3 standard deviations).");
    say("Generic Recommendation : Include features in the range of -2 to 2.");
    print_ranking(values::ask(self, "get_kurtosis_check"), "Kurtosis", KURTOSIS_RANKING);

    // The intra-correlation getter is asked once. Both the Pearson and VIF entries are taken from
    // this one result.
    values::Outcome correlation = values::ask(self, "get_intra_correlation");
    say("\nCorrelation Checks :");
    say("\tCorrelation is a statistical measure that expresses the extent to which two "
        "variables are linearly related");
    values::Outcome pearson_outcome = correlation_entry(correlation, "Pearson");
    py::handle pearson = pearson_outcome.value;
    if (pearson_outcome.failed()) {
        // The "1. " prefix keeps the numbering of the correlation list when the check fails; VIF
        // and target use "2. " and "3. " the same way.
        vq::print(values::not_computed(PEARSON_CHECK, pearson_outcome, "1. "));
    } else if (report::is_empty_list(pearson)) {
        // The threshold is read from the routine's correlation_threshold attribute each time, not
        // fixed in the text.
        vq::print(vq::format("1. There are no columns in the given data that has pearson "
                             "correlation greater than {} between themselves",
                             self.attr("correlation_threshold")));
    } else {
        py::str names = report::join_names(pearson);
        py::object rest = vq::format(
            " has it's pearson correlation greater than {} with other features .It is "
            "recommended to remove these columns",
            self.attr("correlation_threshold"));
        // The column names are wrapped between the bold escape and the reset escape, so only the
        // names print in bold.
        vq::print(report::concat({py::str("1. The columns \033[1m"), names, py::str("\033[0m"),
                                  rest}));
    }
    values::Outcome vif_outcome = correlation_entry(correlation, "VIF");
    py::handle vif = vif_outcome.value;
    if (vif_outcome.failed()) {
        vq::print(values::not_computed(VIF_CHECK, vif_outcome, "2. "));
    } else if (report::is_empty_list(vif)) {
        // vif_factor is passed as a second argument to vq::print instead of being formatted into
        // the sentence.
        vq::print(py::str("2. There are no columns in the given data that has VIF factor above "),
                  self.attr("vif_factor"));
    } else {
        py::str names = report::join_names(vif);
        py::object rest = vq::format(
            " has it's vif factor greater than {} with other features .It is recommended to "
            "remove these columns as there is multicollinearity.",
            self.attr("vif_factor"));
        vq::print(report::concat({py::str("2. The columns \033[1m"), names, py::str("\033[0m"),
                                  rest}));
    }

    values::Outcome target_outcome = values::ask(self, "get_target_correlation");
    py::handle correlation_with_target = target_outcome.value;
    if (target_outcome.failed()) {
        vq::print(values::not_computed(TARGET_CHECK, target_outcome, "3. "));
    } else if (report::frame_is_empty(correlation_with_target)) {
        say("3. There are no columns in the given data that has correlation with the target in "
            "the range of -0.1 to 0.1.");
    } else {
        say("A summary of table is generated below that recommends some columns to be removed "
            "which performs different test based on the type of variables and relation between "
            "them");
        vq::print(correlation_with_target);
    }

    // type_columns runs before the gate is asked. When the gate is false, the whole chi square
    // item, including its number 4 and its sentence, is left out.
    report::type_columns(ns, self);
    if (report::chi_square_gate(self)) {
        say("4. The chi square scores between the categorical columns are listed below. If the "
            "score is below 0.05, the features are dependant on each other and can be removed");
        print_result(values::ask(self, "get_chi_square"), CHI_SQUARE_TABLE);
    }
    report::print_separator();

    // Phase 2: model validation
    report::print_phase_title(2);
    say("This phase provides a quantitative measure of agreement between the prediction and "
        "the real observation");
    // Rows are built with markdown set to false, so the values are rendered as console cells.
    py::list results = measures(self, /*markdown=*/false);
    // The three headers match the three cells that measure appends to each row.
    report::print_measures_table(ns, results, {"Method", "Result", "Generic Recommendations"});

    // Phase 3: prediction analysis
    report::print_phase_title(3);
    say("Mutual Information Test :");
    say("\tMutual information is calculated between two variables and measures the reduction "
        "in uncertainty for one variable given a known value of the other variable. The known "
        "variable will be the features in the model and the other variable will be the actual "
        "target");
    // A failed mutual information check prints its not-computed sentence under
    // MUTUAL_INFORMATION_TABLE instead of a table.
    print_result(values::ask(self, "get_mutual_information_regression"),
                 MUTUAL_INFORMATION_TABLE);
    report::print_separator();

    // Phase 4: visualizations
    report::print_phase_title(4);
    say("1. A residual plot is a graph that shows the residuals on the vertical axis and the "
        "independent variable on the horizontal axis. The most important assumption of a linear "
        "regression model is that the errors are independent and normally distributed. If the "
        "points in a residual plot are randomly dispersed around the horizontal axis, a linear "
        "regression model is appropriate for the data; otherwise if a pattern is formed, a "
        "nonlinear model is more appropriate.");
    say("\tA good distribution has a high density of points close to the centre of "
        "distribution and a low density of points away from the centre and symmetric about the "
        "centre");
    // The getter name is passed through, and show_chart calls it on the routine.
    report::show_chart(ns, self, "get_residual_plot");
    say("2. A relation plot will be useful in finding significant relations between features "
        "and target.");
    report::show_chart(ns, self, "get_data_relation");
    return py::none();
}

// ----------------------------------------------------------------- markdown

// A ranking of [name, value] pairs under two header cells, values kept as numbers.
void ranking_table(const report::Document& doc, const char* value_header,
                   const values::Outcome& outcome, const char* what) {
    // On failure, only the not-computed paragraph is written. No empty line and no table follow.
    if (outcome.failed()) {
        report::paragraph(doc, values::not_computed_md(what, outcome));
        return;
    }
    // The cells form one flat list, row by row: two header cells, then index 0 and 1 of each pair.
    // With three features that gives 8 cells and a row count of 4. An empty result gives just the
    // header row, with a count of 1.
    py::handle results = outcome.value;
    py::list temp_list;
    temp_list.append(py::str("Feature"));
    temp_list.append(py::str(value_header));
    // The length is taken before the loop, so the result must support len as well as iteration,
    // and each pair must be indexable at 0 and 1.
    Py_ssize_t temp_length = py::len(results);
    for (py::handle pair : results) {
        temp_list.append(pair[py::int_(0)]);
        temp_list.append(pair[py::int_(1)]);
    }
    // A blank line is written before the table so it does not run into the paragraph above it.
    report::empty_line(doc);
    report::table(doc, py::int_(2), py::int_(temp_length + 1), temp_list);
}

// A chart section's image: the chart is saved, closed, then linked; a chart
// that could not be drawn has already said so in the document.
void chart_section(const report::Document& doc, py::handle self, const char* getter,
                   const char* path_template, const char* alt) {
    py::object path = report::chart_block(ns, doc, self, getter, path_template);
    // A None path skips both closing and linking, so nothing is closed for a chart that was not
    // drawn.
    if (path.is_none()) return;
    // The figure is closed before its image link is written, so the next chart starts from a fresh
    // figure.
    report::close_chart(ns);
    report::inline_image(doc, py::str(alt), path);
}

py::object markdown_report(py::object self) {
    values::require_data_frame(self);
    // The same "numeric" target type as the console report is given here. The two image templates
    // are passed at opening time as well as in each chart section.
    report::Document doc = report::open_document(ns, self, "numeric", MARKDOWN_STEM,
                                                 "Linear Regression Report",
                                                 {RESIDUAL_PNG, RELATION_PNG});
    // The three helpers capture doc by reference and only shorten header, paragraph and line calls
    // on the one document.
    auto h = [&](int level, const char* title) { report::header(doc, level, py::str(title)); };
    auto para = [&](const char* text) { report::paragraph(doc, py::str(text)); };
    auto ln = [&](const char* text) { report::line(doc, py::str(text)); };

    // Phase 1: nature of data
    report::phase_header(doc, 1);
    h(2, "Sparsity Check :");
    values::Outcome sparsity_outcome = values::ask(self, "get_check_sparsity");
    py::handle sparsity = sparsity_outcome.value;
    if (sparsity_outcome.failed()) {
        report::paragraph(doc, values::not_computed_md(SPARSITY_CHECK, sparsity_outcome));
    } else if (report::is_empty_list(sparsity)) {
        para("There are no sparse columns in the given data.");
    } else {
        report::paragraph(
            doc, vq::format("The columns ``{}`` has more than 40 percentage missing values. "
                            "These columns are sparse and it is recommended to remove these "
                            "columns",
                            report::join_names(sparsity)));
    }

    h(2, "Distribution Checks :");
    h(3, "Skewness :");
    para("Every regression model has an assumption of multivariate normaility.\nMultivariate "
         "normality means that regression requires all its variables to be normal. By having "
         "skewed data we violate the assumption of normality.");
    report::empty_line(doc);
    ln("``Tips`` : Skewness is the measure of symmetry or asymmetry of data distribution.");
    report::empty_line(doc);
    py::list guidance;
    // There are ten cells read as 2 columns by 5 rows: the header row, the three skewness cases,
    // and the recommended range with its inference.
    for (const char* cell : {"Value range", "Inference",
                             "skewness = 0", "normally distributed.",
                             "skewness > 0", "more weight in the left tail of the distribution.",
                             "skewness < 0", "more weight in the right tail of the distribution.",
                             "-1.96 to 1.96",
                             "Generic Recommendation is to include features in this range."}) {
        guidance.append(py::str(cell));
    }
    report::table(doc, py::int_(2), py::int_(5), guidance);
    // The value column is headed "Skewness" here, while the console table uses "Skew".
    ranking_table(doc, "Skewness", values::ask(self, "get_skew_check"), SKEWNESS_RANKING);

    h(3, "Kurtosis");
    para("Kurtosis refers to the degree of presence of outliers in the distribution. Kurtosis "
         "is a statistical measure, whether the data is heavy-tailed or light-tailed in a normal "
         "distribution.");
    report::empty_line(doc);
    ln("``Tips``: A large kurtosis value often means that the tails of the distribution are "
       "getting more extreme values than the tail of the normal distribution. This may lead to "
       "a length of 6 or 7 standard deviations from the mean. Similarly, If the kurtosis value "
       "is very low, the tail of the distribution will be less lengthy than the tail of a normal "
       "distribution (less than 3 standard deviations).");
    report::empty_line(doc);
    ln("``Generic Recommendation`` : Include features in the range of -2 to 2.");
    ranking_table(doc, "Kurtosis", values::ask(self, "get_kurtosis_check"), KURTOSIS_RANKING);

    h(2, "Correlation Checks :");
    values::Outcome correlation = values::ask(self, "get_intra_correlation");
    h(3, "Pearson :");
    // As in the console report, one failed intra-correlation result makes both Pearson and VIF
    // write their not-computed paragraphs.
    values::Outcome pearson_outcome = correlation_entry(correlation, "Pearson");
    py::handle pearson = pearson_outcome.value;
    if (pearson_outcome.failed()) {
        report::paragraph(doc, values::not_computed_md(PEARSON_CHECK, pearson_outcome));
    } else if (report::is_empty_list(pearson)) {
        report::paragraph(doc, vq::format("There are no columns in the given features data that "
                                          "has pearson correlation greater than {} between "
                                          "themselves",
                                          self.attr("correlation_threshold")));
    } else {
        report::paragraph(doc, vq::format("The columns ``{}`` has it's pearson correlation "
                                          "greater than {} with other features .It is "
                                          "recommended to remove these columns",
                                          report::join_names(pearson),
                                          self.attr("correlation_threshold")));
    }
    h(3, "VIF :");
    values::Outcome vif_outcome = correlation_entry(correlation, "VIF");
    py::handle vif = vif_outcome.value;
    if (vif_outcome.failed()) {
        report::paragraph(doc, values::not_computed_md(VIF_CHECK, vif_outcome));
    } else if (report::is_empty_list(vif)) {
        // vif_factor is converted to text before the concat, because the other piece is a str.
        report::paragraph(
            doc, report::concat({py::str("There are no columns in the given data that has VIF "
                                         "factor above "),
                                 vq::str(self.attr("vif_factor"))}));
    } else {
        report::paragraph(doc, vq::format("The columns ``{}`` has it's vif factor greater than "
                                          "{} with other features .It is recommended to remove "
                                          "these columns as there is multicollinearity.",
                                          report::join_names(vif), self.attr("vif_factor")));
    }

    h(3, "Correlation with Target :");
    values::Outcome target_outcome = values::ask(self, "get_target_correlation");
    py::handle correlation_with_target = target_outcome.value;
    if (target_outcome.failed()) {
        report::paragraph(doc, values::not_computed_md(TARGET_CHECK, target_outcome));
    } else if (report::frame_is_empty(correlation_with_target)) {
        para("There are no columns in the given data that has correlation with the target in "
             "the specified range.");
    } else {
        ln("A summary of table is generated below that recommends some columns to be removed "
           "which performs different test based on the type of variables and relation between "
           "them");
        report::empty_line(doc);
        // The five header labels name the frame's columns in the order the table writes them.
        report::frame_table(doc, correlation_with_target,
                            {"Method used", "Linearity relation with target", "Column Type",
                             "Target Type", "Columns to Remove"});
    }

    report::type_columns(ns, self);
    // This uses the same gate as the console report, again run after type_columns. When the gate
    // is false, there is no Chi square heading at all.
    if (report::chi_square_gate(self)) {
        h(3, "Chi square");
        para("The chi square scores between the categorical columns are listed below. If the "
             "score is below 0.05, the features are dependant on each other and can be "
             "removed.");
        report::empty_line(doc);
        result_table(doc, values::ask(self, "get_chi_square"), CHI_SQUARE_TABLE,
                     {"Categorical Column 1", "Categorical Column 2", "Chi square value"});
    }

    // Phase 2: model validation
    report::phase_header(doc, 2);
    para("This phase provides a quantitative measure of agreement between the prediction and "
         "the real observation.");
    report::empty_line(doc);
    // Rows are built with markdown set to true. They are the same five measures, in the same
    // order, as the console table.
    report::measures_table(doc, "Generic Recommendation", measures(self, /*markdown=*/true));

    // Phase 3: prediction analysis
    report::phase_header(doc, 3);
    h(2, "Mutual Information Test :");
    para("Mutual information is calculated between two variables and measures the reduction in "
         "uncertainty for one variable given a known value of the other variable. The known "
         "variable will be the features in the model and the other variable will be the actual "
         "target.");
    report::empty_line(doc);
    // A failed check writes the not-computed paragraph under MUTUAL_INFORMATION_TABLE instead of
    // this two-column table.
    result_table(doc, values::ask(self, "get_mutual_information_regression"),
                 MUTUAL_INFORMATION_TABLE,
                 {"Features", "Mutual Information Score"});

    // Phase 4: visualizations
    report::phase_header(doc, 4);
    h(2, "Residual Plot :");
    para("A residual plot is a graph that shows the residuals on the vertical axis and the "
         "independent variable on the horizontal axis. The most important assumption of a "
         "linear regression model is that the errors are independent and normally distributed. "
         "If the points in a residual plot are randomly dispersed around the horizontal axis, a "
         "linear regression model is appropriate for the data; otherwise if a pattern is formed, "
         "a nonlinear model is more appropriate.");
    chart_section(doc, self, "get_residual_plot", RESIDUAL_PNG, "Residual Plot");
    h(2, "Relational Plots :");
    para("A relation plot will be useful in understanding whether there are any significant "
         "relations between features and target.");
    chart_section(doc, self, "get_data_relation", RELATION_PNG, "Relation Plot");
    // A blank line closes the document after the last image link, or after the relation paragraph
    // when that chart was not drawn.
    report::empty_line(doc);

    // The stem must match the one given to open_document.
    report::finish_document(ns, doc, MARKDOWN_STEM);
    return py::none();
}

// This is the entry point that the routine's switches reach. dispatch decides from the routine
// which of the two reports runs.
py::object ols_report(py::object self) { return report::dispatch(ns, self); }

}  // namespace

// Function signatures are left out of the docstrings generated while the options object is in
// scope, which covers the three definitions below.
VQ_MODULE(ols_report, m) {
    py::options options;
    options.disable_function_signatures();
    // ns is attached before the constants and functions are bound, so lookups through it find this
    // module's attributes.
    ns.attach(m);

    report::bind_imports(ns);
    m.attr("const_target_correlation") = "Target Correlation";
    // This value is the recommendation shown for the three error rows, read through ns each time a
    // row is built.
    m.attr("const_smaller_better") = "Smaller the better";

    vq::def(m, "print_report", &print_report, py::arg("self"));
    vq::def(m, "markdown_report", &markdown_report, py::arg("self"));
    vq::def(m, "ols_report", &ols_report, py::arg("self"));
}
