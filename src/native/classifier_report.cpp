/*
 * Builds the parts that the two classifier reports share: the console sections, printed through
 * vq::print, and the whole Markdown report, written into a report::Document. Each section asks a
 * routine getter through values::ask and branches on the Outcome: a failed one gives the check's
 * not-computed sentence, an empty result gives the "none" sentence, and anything else gives the
 * names or the table. markdown_report fixes the order, with the phase 1 checks (sparsity,
 * correlation, target correlation, chi square) first, then the measures, mutual information and
 * the charts. It hands the four chart paths to open_document before any chart is written and
 * finishes the document last; each drawn chart's figure is closed only after its image lines are
 * written.
 */
#include "classifier_report.hpp"

#include "report_values.hpp"

#include <initializer_list>
#include <string>

namespace classifier {

// the not-computed sentences and their names, shared by the three reports
using values::CHI_SQUARE_TABLE;
using values::MUTUAL_INFORMATION_TABLE;
using values::PEARSON_CHECK;
using values::print_result;
using values::result_table;
using values::SPARSITY_CHECK;
using values::TARGET_CHECK;
using values::VIF_CHECK;

// The '{}' takes the report's timestamp; markdown_report passes all four templates to
// open_document before any section writes a chart.
const char* const CONFUSION_MATRIX_PNG = "./Reports/confusion_matrix{}.png";
const char* const KS_CHART_PNG = "./Reports/ks_chart{}.png";
const char* const ROC_CURVE_PNG = "./Reports/roc_curve{}.png";
const char* const AUC_CURVE_PNG = "./Reports/auc_curve{}.png";

namespace {

// ------------------------------------------------------------------ texts
// The console and the Markdown report word some sentences differently
// (numbering, bold escapes versus double backticks, final full stops); each
// text is kept here exactly as its report prints or writes it.

const char* const SPARSE_NONE = "There are no sparse columns in the given data.";
// Ends with the ANSI bold escape, so the column names that bold_names puts after it print bold on
// the console.
const char* const SPARSE_START = "The columns \033[1m";
const char* const SPARSE_REST =
    " has more than 40 percentage missing values. These columns are sparse and it is "
    "recommended to remove these columns";
// The Markdown version puts the names between double backticks instead of terminal escapes, and
// its '{}' takes the joined names.
const char* const SPARSE_MD =
    "The columns ``{}`` has more than 40 percentage missing values. These columns are sparse "
    "and it is recommended to remove these columns";

// The '{}' takes self.correlation_threshold at print time.
const char* const PEARSON_NONE =
    "1. There are no columns in the given data that has pearson correlation greater than {} "
    "between themselves";
const char* const PEARSON_START = "1. The columns \033[1m";
const char* const PEARSON_REST =
    " has it's pearson correlation greater than {} with other features .It is recommended to "
    "remove these columns";
const char* const PEARSON_NONE_MD =
    "There are no columns in the given features data that has pearson correlation greater than "
    "{} between themselves";
const char* const PEARSON_MD =
    "The columns ``{}`` has it's pearson correlation greater than {} with other features .It is "
    "recommended to remove these columns";

// Has no placeholder: the console passes vif_factor as a second print argument, while the Markdown
// version concatenates its str.
const char* const VIF_NONE = "2. There are no columns in the given data that has VIF factor above ";
const char* const VIF_START = "2. The columns \033[1m";
const char* const VIF_REST =
    " has it's vif factor greater than {} with other features .It is recommended to remove "
    "these columns as there is multicollinearity.";
const char* const VIF_NONE_MD = "There are no columns in the given data that has VIF factor above ";
const char* const VIF_MD =
    "The columns ``{}`` has it's vif factor greater than {} with other features .It is "
    "recommended to remove these columns as there is multicollinearity.";

// The console wording names the range -0.1 to 0.1; the Markdown wording only says "the specified
// range". Each is kept as its own report prints it.
const char* const TARGET_NONE =
    "3. There are no columns in the given data that has correlation with the target in the "
    "range of -0.1 to 0.1.";
const char* const TARGET_NONE_MD =
    "There are no columns in the given data that has correlation with the target in the "
    "specified range.";
const char* const TARGET_SUMMARY =
    "A summary of table is generated below that recommends some columns to be removed which "
    "performs different test based on the type of variables and relation between them";

const char* const CHI_SQUARE =
    "4. The chi square scores between the categorical columns are listed below. If the score is "
    "below 0.05, the features are dependant on each other and can be removed";
const char* const CHI_SQUARE_MD =
    "The chi square scores between the categorical columns are listed below. If the score is "
    "below 0.05, the features are dependant on each other and can be removed.";

const char* const MEASURES_INTRO =
    "This phase provides a quantitative measure of agreement between the prediction and the "
    "real observation";
const char* const MEASURES_INTRO_MD =
    "This phase provides a quantitative measure of agreement between the prediction and the "
    "real observation.";
const char* const THIRD_HEADER = "Generic Recommendation";

const char* const MUTUAL_INFORMATION_HEADING = "Mutual Information Test :";
const char* const MUTUAL_INFORMATION =
    "Mutual information is calculated between two variables and measures the reduction in "
    "uncertainty for one variable given a known value of the other variable. The known variable "
    "will be the features in the model and the other variable will be the actual target";

const char* const CONFUSION_MATRIX_MD =
    "A confusion matrix is a summary of prediction results on a classification problem. The "
    "number of correct and incorrect predictions are summarized with count values and broken "
    "down by each class. It provides accurate insight into how correctly the model has "
    "classified the classes depending upon the data fed or how the classes are misclassified.";
const char* const CONFUSION_MATRIX_ADVICE_MD =
    "``Recommendation`` : True positive and True Negative should be always higher, the diagonal "
    "sum should be above 85%";
// The second label of each legend line starts at column 77, so the two
// columns line up in a fixed-width font.
const char* const LEGEND_TRUE =
    "``True Positive``  : You predicted positive and it's true."
    "                  "
    "``True Negative``  : You predicted negative and it's true.";
// The false line holds 59 characters before its padding against the true line's 58, so one space
// less keeps the second label at column 77.
const char* const LEGEND_FALSE =
    "``False Positive`` : You predicted positive and it's false."
    "                 "
    "``False Negative`` : You predicted negative and it's false.";

const char* const KS_TEXT =
    "The K-S statistic plot, or the Kolmogorov Smirnov statistic plot, is a plot that tells you "
    "whether the model gets confused when it comes to predicting the different labels in your "
    "dataset.";
const char* const KS_ADVICE =
    "When the K-S value drops below 0.1, it indicates that the model's fit is not significant in "
    "distinguishing classes. It is recommended to hypertune or try other modelling approaches.";
const char* const KS_ADVICE_MD =
    "``Recommendation`` : When the K-S value drops below 0.1, it indicates that the model's fit "
    "is not significant in distinguishing classes. It is recommended to hypertune or try other "
    "modelling approaches.";

// The console text keeps typographic quotes around signal and noise; ROC_TEXT_MD drops them.
const char* const ROC_TEXT =
    "The Receiver Operator Characteristic (ROC) curve is an evaluation metric for binary "
    "classification problems. It is a probability curve that plots the TPR against FPR at "
    "various threshold values and essentially separates the ‘signal’ from the "
    "‘noise’.";
const char* const ROC_TEXT_MD =
    "The Receiver Operator Characteristic (ROC) curve is an evaluation metric for binary "
    "classification problems. It is a probability curve that plots the TPR against FPR at "
    "various threshold values and essentially separates the signal from the noise.";
const char* const ROC_ADVICE =
    "Recommendation : It is recommended that curves should not be closer to the baseline "
    "diagonal. If it's closer then the model will not be accurate";
const char* const ROC_ADVICE_MD =
    "``Recommendation`` : It is recommended that curves should not be closer to the baseline "
    "diagonal. If it's closer then the model will not be accurate";

const char* const AUC_TEXT =
    "The Area Under the Curve (AUC) is the measure of the ability of a classifier to "
    "distinguish between classes and is used as a summary of the ROC curve.";
const char* const AUC_ADVICE =
    "Recommendation : It is recommended to have the AUC in range of 0.5 to 1 and if so there is "
    "a high chance that the classifier will be able to distinguish the positive class values "
    "from the negative class values.";
const char* const AUC_ADVICE_MD =
    "``Recommendation`` : It is recommended to have the AUC in range of 0.5 to 1 and if so "
    "there is a high chance that the classifier will be able to distinguish the positive class "
    "values from the negative class values.";
// The trailing spaces are part of the printed console line; the Markdown version has none.
const char* const AUC_TIPS =
    "Tips : When AUC=0.5, the classifier is either predicting random class or constant class "
    "for all the data points.        ";
const char* const AUC_TIPS_MD =
    "``Tips`` : When AUC=0.5, the classifier is either predicting random class or constant "
    "class for all the data points.";

// Both overloads wrap the text in a py::str for vq::print; the std::string one lets print_charts
// pass a prefix joined to a text.
void say(const char* text) { vq::print(py::str(text)); }

void say(const std::string& text) { vq::print(py::str(text)); }

}  // namespace

// Builds one [label, value, recommendation] list per Measure, in the vector's order. Each getter
// runs through values::ask while its own row is built, so a getter's side effects follow the row
// order.
py::list measure_rows(const vq::Namespace& ns, py::handle self,
                      const std::vector<Measure>& measures, bool markdown) {
    py::list rows;
    for (const Measure& m : measures) {
        // values::cell turns the Outcome into the cell, and writes a failed getter differently for
        // the console and for the document depending on `markdown`.
        py::object value = values::cell(values::ask(self, m.getter), markdown);
        // With module_constant, `recommendation` is a name looked up through ns on every call, so
        // the row shows the module's current value rather than a copy.
        py::object recommendation =
            m.module_constant ? ns(m.recommendation) : py::str(m.recommendation);
        py::list row;
        row.append(py::str(m.label));
        row.append(value);
        row.append(recommendation);
        rows.append(row);
    }
    return rows;
}

// ---------------------------------------------------------------- console

void print_sparsity(const values::Outcome& outcome) {
    // A borrowed handle: it stays usable only while `outcome` lives, which holds for the whole
    // body.
    py::handle sparsity = outcome.value;
    // Failure is tested first, so the value of a failed getter is never inspected.
    if (outcome.failed()) {
        vq::print(values::not_computed(SPARSITY_CHECK, outcome));
    } else if (report::is_empty_list(sparsity)) {
        say(SPARSE_NONE);
    } else {
        vq::print(report::bold_names(py::str(SPARSE_START), sparsity, py::str(SPARSE_REST)));
    }
}

// One intra-correlation Outcome feeds both the Pearson line and the VIF line, so a failure prints
// both not-computed lines, numbered "1. " and "2. ", and returns before the mapping is indexed.
void print_pearson_and_vif(py::handle self, const values::Outcome& outcome) {
    py::handle correlation = outcome.value;
    if (outcome.failed()) {
        vq::print(values::not_computed(PEARSON_CHECK, outcome, "1. "));
        vq::print(values::not_computed(VIF_CHECK, outcome, "2. "));
        return;
    }
    // The mapping is indexed by the keys "Pearson" and "VIF", each holding the list of names for
    // that check.
    if (report::is_empty_list(correlation[py::str("Pearson")])) {
        vq::print(vq::format(PEARSON_NONE, self.attr("correlation_threshold")));
    } else {
        py::object names = correlation[py::str("Pearson")];
        py::str joined = report::join_names(names);
        // The explicit "\033[0m" ends the bold started by PEARSON_START, so the threshold sentence
        // after the names prints plain.
        vq::print(report::concat({py::str(PEARSON_START), joined, py::str("\033[0m"),
                                  vq::format(PEARSON_REST, self.attr("correlation_threshold"))}));
    }
    if (report::is_empty_list(correlation[py::str("VIF")])) {
        vq::print(py::str(VIF_NONE), self.attr("vif_factor"));
    } else {
        py::object names = correlation[py::str("VIF")];
        py::str joined = report::join_names(names);
        vq::print(report::concat({py::str(VIF_START), joined, py::str("\033[0m"),
                                  vq::format(VIF_REST, self.attr("vif_factor"))}));
    }
}

// Unlike the sparsity and Pearson/VIF printers, this one asks its getter itself instead of
// receiving an Outcome.
void print_target_correlation(py::handle self) {
    values::Outcome outcome = values::ask(self, "get_target_correlation");
    py::handle table = outcome.value;
    if (outcome.failed()) {
        vq::print(values::not_computed(TARGET_CHECK, outcome, "3. "));
    } else if (report::frame_is_empty(table)) {
        say(TARGET_NONE);
    } else {
        say(TARGET_SUMMARY);
        vq::print(table);
    }
}

void print_chi_square(const vq::Namespace& ns, py::handle self) {
    report::type_columns(ns, self);
    // type_columns always runs first; when the gate refuses, nothing at all is printed for chi
    // square, not even a not-computed line.
    if (report::chi_square_gate(self)) {
        say(CHI_SQUARE);
        print_result(values::ask(self, "get_chi_square"), CHI_SQUARE_TABLE);
    }
}

void print_measures(const vq::Namespace& ns, py::handle self,
                    const std::vector<Measure>& measures) {
    say(MEASURES_INTRO);
    py::list results = measure_rows(ns, self, measures, /*markdown=*/false);
    // THIRD_HEADER is shared with the Markdown table, so the console and document columns carry
    // the same name.
    report::print_measures_table(ns, results, {"Method", "Result", THIRD_HEADER});
}

void print_mutual_information(py::handle self) {
    say(MUTUAL_INFORMATION_HEADING);
    say(MUTUAL_INFORMATION);
    print_result(values::ask(self, "get_mutual_information_classification"),
                 MUTUAL_INFORMATION_TABLE);
}

// With `numbered`, the three explanations get "1. " to "3. " and `lead` stays empty; without it
// the explanations are unnumbered and the ROC and AUC advice lines start with a tab.
void print_charts(const vq::Namespace& ns, py::handle self, bool numbered) {
    const std::string lead = numbered ? "" : "\t";
    // Returns a std::string, so `number(...) + KS_TEXT` is string concatenation; two raw char
    // pointers cannot be added.
    auto number = [&](const char* n) { return numbered ? std::string(n) : std::string(); };

    say(number("1. ") + KS_TEXT);
    say(KS_ADVICE);
    report::show_chart(ns, self, "get_ks_plot");

    say(number("2. ") + ROC_TEXT);
    say(lead + ROC_ADVICE);
    report::show_chart(ns, self, "get_roc");

    say(number("3. ") + AUC_TEXT);
    say(lead + AUC_ADVICE);
    say(lead + AUC_TIPS);
    report::show_chart(ns, self, "get_auc");
}

// --------------------------------------------------------------- markdown

namespace {

using report::Document;

// The header is written before the getter runs, so any lines the getter writes land under
// "Sparsity Check :"; write_correlation does the reverse.
void write_sparsity(const Document& doc, py::handle self) {
    report::header(doc, 2, py::str("Sparsity Check :"));
    values::Outcome outcome = values::ask(self, "get_check_sparsity");
    py::handle sparsity = outcome.value;
    if (outcome.failed()) {
        report::paragraph(doc, values::not_computed_md(SPARSITY_CHECK, outcome));
    } else if (report::is_empty_list(sparsity)) {
        report::paragraph(doc, py::str(SPARSE_NONE));
    } else {
        report::paragraph(doc, vq::format(SPARSE_MD, report::join_names(sparsity)));
    }
}

void write_correlation(const Document& doc, py::handle self, const MarkdownLayout& layout) {
    // asked for before its header, so a failing getter's lines come first
    values::Outcome outcome = values::ask(self, "get_intra_correlation");
    py::handle correlation = outcome.value;
    report::header(doc, 2, py::str("Correlation Checks :"));
    // The layout's paragraphs come right under the section header and before any getter result, in
    // the vector's order.
    for (const char* text : layout.correlation_paragraphs) report::paragraph(doc, py::str(text));

    report::header(doc, 3, py::str("Pearson :"));
    // On failure, the VIF header is still written before its not-computed line, so the document
    // keeps both subheadings.
    if (outcome.failed()) {
        report::paragraph(doc, values::not_computed_md(PEARSON_CHECK, outcome));
        report::header(doc, 3, py::str("VIF :"));
        report::paragraph(doc, values::not_computed_md(VIF_CHECK, outcome));
        return;
    }
    if (report::is_empty_list(correlation[py::str("Pearson")])) {
        report::paragraph(doc, vq::format(PEARSON_NONE_MD, self.attr("correlation_threshold")));
    } else {
        py::str joined = report::join_names(correlation[py::str("Pearson")]);
        report::paragraph(doc, vq::format(PEARSON_MD, joined, self.attr("correlation_threshold")));
    }

    report::header(doc, 3, py::str("VIF :"));
    if (report::is_empty_list(correlation[py::str("VIF")])) {
        // VIF_NONE_MD ends in a space, and the factor's str is appended directly after it.
        report::paragraph(doc, report::concat({py::str(VIF_NONE_MD), vq::str(self.attr("vif_factor"))}));
    } else {
        py::str joined = report::join_names(correlation[py::str("VIF")]);
        report::paragraph(doc, vq::format(VIF_MD, joined, self.attr("vif_factor")));
    }
}

void write_target_correlation(const Document& doc, py::handle self) {
    // A level 3 header, so the target-correlation section sits under "Correlation Checks :".
    report::header(doc, 3, py::str("Correlation with Target :"));
    values::Outcome outcome = values::ask(self, "get_target_correlation");
    py::handle table = outcome.value;
    if (outcome.failed()) {
        report::paragraph(doc, values::not_computed_md(TARGET_CHECK, outcome));
    } else if (report::frame_is_empty(table)) {
        report::paragraph(doc, py::str(TARGET_NONE_MD));
    } else {
        // A line followed by an empty line, rather than a paragraph, directly before the frame's
        // table.
        report::line(doc, py::str(TARGET_SUMMARY));
        report::empty_line(doc);
        report::frame_table(doc, table,
                            {"Method used", "Linearity relation with target", "Column Type",
                             "Target Type", "Columns to Remove"});
    }
}

void write_chi_square(const vq::Namespace& ns, const Document& doc, py::handle self) {
    report::type_columns(ns, self);
    // When the gate refuses, the section is left out entirely, header included.
    if (!report::chi_square_gate(self)) return;
    report::header(doc, 3, py::str("Chi square"));
    report::paragraph(doc, py::str(CHI_SQUARE_MD));
    report::empty_line(doc);
    // The Outcome is passed unchanged; result_table writes either the table with these three
    // column names or the not-computed text.
    result_table(doc, values::ask(self, "get_chi_square"), CHI_SQUARE_TABLE,
                 {"Categorical Column 1", "Categorical Column 2", "Chi square value"});
}

void write_measures(const vq::Namespace& ns, const Document& doc, py::handle self,
                    const MarkdownLayout& layout) {
    // Phase 2 of the document; the phase 1 sections are written before it by markdown_report.
    report::phase_header(doc, 2);
    report::paragraph_keyword(doc, py::str(MEASURES_INTRO_MD));
    report::empty_line(doc);
    // With markdown=true, a failed getter's cell is written in its document form.
    py::list rows = measure_rows(ns, self, layout.measures, /*markdown=*/true);
    report::measures_table(doc, THIRD_HEADER, rows);
}

void write_mutual_information(const Document& doc, py::handle self) {
    report::phase_header(doc, 3);
    report::header(doc, 2, py::str(MUTUAL_INFORMATION_HEADING));
    report::paragraph(doc, py::str(MUTUAL_INFORMATION));
    report::empty_line(doc);
    result_table(doc, values::ask(self, "get_mutual_information_classification"),
                 MUTUAL_INFORMATION_TABLE, {"Features", "Mutual Information Score"});
}

// A chart that could not be drawn has its not-drawn line instead of the
// image, its legend and the close of its figure (chart_block closed it).

void write_confusion_matrix(const vq::Namespace& ns, const Document& doc, py::handle self) {
    report::header(doc, 2, py::str("Confusion Matrix :"));
    report::paragraph(doc, py::str(CONFUSION_MATRIX_MD));
    report::line(doc, py::str(CONFUSION_MATRIX_ADVICE_MD));
    py::object png = report::chart_block(ns, doc, self, "get_confusion_matrix",
                                         CONFUSION_MATRIX_PNG);
    // chart_block has already written the not-drawn line and closed the figure, so returning here
    // skips the image, the legend and a second close.
    if (png.is_none()) return;
    report::inline_image(doc, py::str("Confusion Matrix"), png);
    report::line(doc, py::str(LEGEND_TRUE));
    report::line(doc, py::str(LEGEND_FALSE));
    // The figure is closed only after the image and the legend lines are written.
    report::close_chart(ns);
}

// Header, explanation, an empty line and the advice lines, then the chart
// beside its illustration. Returns whether the chart was drawn.
bool write_paired_chart(const vq::Namespace& ns, const Document& doc, py::handle self,
                        const char* title, const char* text,
                        std::initializer_list<const char*> advice, const char* getter,
                        const char* png_template, const char* illustration) {
    report::header(doc, 2, py::str(title));
    report::paragraph(doc, py::str(text));
    report::empty_line(doc);
    for (const char* a : advice) report::line(doc, py::str(a));
    py::object png = report::chart_block(ns, doc, self, getter, png_template);
    // false tells the caller that the figure is already closed and must not be closed again.
    if (png.is_none()) return false;
    // image_pair puts the chart and its illustration on one line, side by side.
    report::line(doc, report::image_pair(png, py::str(illustration)));
    return true;
}

void write_charts(const vq::Namespace& ns, const Document& doc, py::handle self,
                  const MarkdownLayout& layout) {
    report::phase_header(doc, 4);
    write_confusion_matrix(ns, doc, self);

    // The figure of each drawn chart is closed here, after write_paired_chart has written its
    // image line.
    if (write_paired_chart(ns, doc, self, "K-S Plot :", KS_TEXT, {KS_ADVICE_MD}, "get_ks_plot",
                           KS_CHART_PNG, report::KS_ILLUSTRATION)) {
        report::close_chart(ns);
    }
    if (write_paired_chart(ns, doc, self, "ROC Curve :", ROC_TEXT_MD, {ROC_ADVICE_MD}, "get_roc",
                           ROC_CURVE_PNG, report::ROC_ILLUSTRATION)) {
        report::close_chart(ns);
    }
    bool auc_drawn = write_paired_chart(ns, doc, self, "AUC Curve :", AUC_TEXT,
                                        {AUC_ADVICE_MD, AUC_TIPS_MD}, "get_auc", AUC_CURVE_PNG,
                                        report::AUC_ILLUSTRATION);
    // Written whether or not the AUC chart was drawn, and before its figure is closed.
    report::empty_line(doc);
    if (auc_drawn) report::close_chart(ns);
    // Only the layouts that ask for it get a second empty line after the AUC section.
    if (layout.closing_empty_line) report::empty_line(doc);
}

}  // namespace

void markdown_report(const vq::Namespace& ns, py::handle self, const MarkdownLayout& layout) {
    // "categorical" is passed as the report's kind, and all four chart templates are given before
    // any section runs.
    Document doc = report::open_document(
        ns, self, "categorical", layout.file_stem, layout.title,
        {CONFUSION_MATRIX_PNG, KS_CHART_PNG, ROC_CURVE_PNG, AUC_CURVE_PNG});

    // The phase order is fixed here: sparsity, correlation, target correlation and chi square
    // under phase 1, then the sections that open phases 2 to 4 themselves.
    report::phase_header(doc, 1);
    write_sparsity(doc, self);
    write_correlation(doc, self, layout);
    write_target_correlation(doc, self);
    write_chi_square(ns, doc, self);

    write_measures(ns, doc, self, layout);
    write_mutual_information(doc, self);
    write_charts(ns, doc, self, layout);

    // Called last, after every section and every chart close.
    report::finish_document(ns, doc, layout.file_stem);
}

}  // namespace classifier
