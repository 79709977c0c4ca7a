// Tree-based classification report: a console report and a Markdown report of one routine object,
// run by the routine's two report switches. The routine is the only input;
// this module never imports the routine core, which imports it.
#include <class_labels.hpp>
#include <classifier_report.hpp>
#include <report_support.hpp>
#include <report_values.hpp>
#include <vq.hpp>

#include <vector>

namespace py = pybind11;

namespace {

vq::Namespace ns;

const char* const FILE_STEM = "./Reports/Tree_based_classification_report";

// Trees do not suffer from correlated features; both reports say so before
// listing them.
const char* const TREES_CONSOLE =
    "Decision trees are by nature immune to multi-collinearity. For example, if you have 2 "
    "features which are 99% correlated, when deciding upon a split the tree will choose only one "
    "of them.";
const char* const BOOSTED_TREES_CONSOLE =
    "Since boosted trees use individual decision trees, they also are unaffected by "
    "multi-collinearity. However, its a good practice to remove any redundant features from any "
    "dataset used for training, irrespective of the model's algorithm.";
const char* const TREES_MD =
    "``Decision trees are by nature immune to multi-collinearity.`` For example, if you have 2 "
    "features which are 99% correlated, when deciding upon a split the tree will choose only one "
    "of them.";
const char* const BOOSTED_TREES_MD =
    " ``Also since boosted trees use individual decision trees, they also are unaffected by "
    "multi-collinearity.`` However, its a good practice to remove any redundant features from "
    "any dataset used for training, irrespective of the model's algorithm.";

// The console table has no F1 score; the Markdown table has.
const std::vector<classifier::Measure>& console_measures() {
    static const std::vector<classifier::Measure> rows = {
        {"Accuracy", "get_accuracy", ">0.7"},
        {"Precision", "get_precision", ">0.8"},
        {"Recall", "get_recall", ">0.8"},
        {"Log Loss", "get_log_loss", "Close to 0"},
    };
    return rows;
}

const std::vector<classifier::Measure>& markdown_measures() {
    static const std::vector<classifier::Measure> rows = {
        {"Accuracy", "get_accuracy", ">0.7"},
        {"Precision", "get_precision", ">0.8"},
        {"Recall", "get_recall", ">0.8"},
        {"F1 Score", "get_f1_score", ">0.8"},
        {"Log Loss", "get_log_loss", "Close to 0"},
    };
    return rows;
}

// Checked before anything is printed or written: a data frame of features,
// and a target of the classes 0 and 1, which the two-class measures and
// charts take the positive class from. A routine without a target is left to
// its getters, which say so.
void require_inputs(py::handle self) {
    values::require_data_frame(self);
    labels::require_zero_one(py::getattr(self, "actual", py::none()),
                             "The tree-based classification report", "actual");
}

py::object print_report(py::object self) {
    require_inputs(self);
    report::set_target_type(self, "categorical");
    report::print_phase_title(1);
    values::Outcome sparsity = values::ask(self, "get_check_sparsity");
    vq::print(py::str("Sparsity Check :"));
    classifier::print_sparsity(sparsity);
    vq::print(py::str("Correlation Checks :"));
    values::Outcome correlation = values::ask(self, "get_intra_correlation");
    vq::print(py::str(TREES_CONSOLE));
    vq::print(py::str(BOOSTED_TREES_CONSOLE));
    classifier::print_pearson_and_vif(self, correlation);
    classifier::print_target_correlation(self);
    classifier::print_chi_square(ns, self);
    report::print_separator();

    report::print_phase_title(2);
    classifier::print_measures(ns, self, console_measures());

    report::print_phase_title(3);
    classifier::print_mutual_information(self);
    report::print_separator();
    report::print_separator();

    report::print_phase_title(4);
    classifier::print_charts(ns, self, /*numbered=*/true);
    return py::none();
}

py::object markdown_report(py::object self) {
    require_inputs(self);
    classifier::markdown_report(ns, self,
                                {FILE_STEM,
                                 "Classification Report",
                                 {TREES_MD, BOOSTED_TREES_MD},
                                 markdown_measures(),
                                 /*closing_empty_line=*/false});
    return py::none();
}

py::object forest_report(py::object self) { return report::dispatch(ns, self); }

}  // namespace

VQ_MODULE(forest_report, m) {
    py::options options;
    options.disable_function_signatures();
    ns.attach(m);

    report::bind_imports(ns);
    m.attr("const_target_correlation") = "Target Correlation";

    vq::def(m, "print_report", &print_report, py::arg("self"));
    vq::def(m, "markdown_report", &markdown_report, py::arg("self"));
    vq::def(m, "forest_report", &forest_report, py::arg("self"));
}
