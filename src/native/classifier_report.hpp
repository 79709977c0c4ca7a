// What the two classifier reports (logit_report, forest_report) share on top
// of the general report machinery: the texts they have in common, the
// console sections that read the same in both, and the whole Markdown report,
// which differs between them only in a few places (see MarkdownLayout).
//
// Nothing here catches an error: a library failure reaches the report's
// caller unchanged. A getter's None (it failed) is written as not computed
// (report_values.hpp) and the report goes on.
#pragma once

#include <report_support.hpp>
#include <report_values.hpp>
#include <vq.hpp>

#include <vector>

namespace classifier {
namespace py = pybind11;

// One row of a measures table: its label, the routine getter that gives the
// value, and the recommendation. The recommendation is either a fixed text or,
// with `module_constant`, the name of a constant of the report module, read
// from the module each time the row is built.
struct Measure {
    const char* label;
    const char* getter;
    const char* recommendation;
    bool module_constant = false;
};

// The rows [label, value, recommendation], in order; each getter runs while
// its row is built and its result is kept unchanged, a None written as
// values::cell writes it for the console or, with `markdown`, the document.
py::list measure_rows(const vq::Namespace& ns, py::handle self,
                      const std::vector<Measure>& measures, bool markdown);

// ---------------------------------------------------------------- console

// The sparsity sentence: no sparse columns, or the bold list of them.
void print_sparsity(const values::Outcome& sparsity);

// The numbered Pearson and VIF lines of an intra-correlation mapping.
void print_pearson_and_vif(py::handle self, const values::Outcome& correlation);

// The target-correlation getter, then the no-columns line or the summary line
// and the frame itself.
void print_target_correlation(py::handle self);

// The column typing, then, behind the chi-square gate, the chi-square line and
// the getter's result itself.
void print_chi_square(const vq::Namespace& ns, py::handle self);

// The phase 2 body: the introduction line, then the org table of the rows.
void print_measures(const vq::Namespace& ns, py::handle self,
                    const std::vector<Measure>& measures);

// The phase 3 body: heading, explanation and the mutual-information frame.
void print_mutual_information(py::handle self);

// The phase 4 body: the K-S, ROC and AUC texts, each followed by its chart on
// screen. `numbered` puts "1. " to "3. " before the three explanations and
// leaves the recommendation lines flush; otherwise those lines start with a tab.
void print_charts(const vq::Namespace& ns, py::handle self, bool numbered);

// --------------------------------------------------------------- markdown

// The chart files of both classifier reports, each formatted with the
// report's timestamp.
extern const char* const CONFUSION_MATRIX_PNG;  // "./Reports/confusion_matrix{}.png"
extern const char* const KS_CHART_PNG;          // "./Reports/ks_chart{}.png"
extern const char* const ROC_CURVE_PNG;         // "./Reports/roc_curve{}.png"
extern const char* const AUC_CURVE_PNG;         // "./Reports/auc_curve{}.png"

// Where the two Markdown reports differ.
struct MarkdownLayout {
    const char* file_stem;  // "./Reports/..._report", without timestamp or ".md"
    const char* title;
    // paragraphs written right under "Correlation Checks :"
    std::vector<const char*> correlation_paragraphs;
    std::vector<Measure> measures;
    // one more empty line after the AUC section closes its figure
    bool closing_empty_line;
};

// The whole Markdown report: set-up, the four phases, the file, the display.
void markdown_report(const vq::Namespace& ns, py::handle self, const MarkdownLayout& layout);

}  // namespace classifier
