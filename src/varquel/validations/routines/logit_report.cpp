// Binary logistic regression report: a console report and a Markdown report of one routine object,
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

const char* const FILE_STEM = "./Reports/Logistic_regression_report";

// The pseudo R squares read their recommendation from the module constant.
const std::vector<classifier::Measure>& measures() {
    static const std::vector<classifier::Measure> rows = {
        {"Accuracy", "get_accuracy", ">0.7"},
        {"Precision", "get_precision", ">0.8"},
        {"Recall", "get_recall", ">0.8"},
        {"Log Loss", "get_log_loss", "Close to 0"},
        {"R square cox snell", "get_r_square_cox_snell", "const_close_to_one", true},
        {"R square mcfadden", "get_r_square_mcfadden", "const_close_to_one", true},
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
                             "The logistic regression report", "actual");
}

py::object print_report(py::object self) {
    require_inputs(self);
    // a class target, as in the Markdown report, so both list the same columns
    report::set_target_type(self, "categorical");
    report::print_phase_title(1);
    values::Outcome sparsity = values::ask(self, "get_check_sparsity");
    // the raw result; a failed check says so in the sentence below instead
    if (!sparsity.failed()) vq::print(sparsity.value);
    vq::print(py::str("Sparsity Check :"));
    classifier::print_sparsity(sparsity);
    values::Outcome correlation = values::ask(self, "get_intra_correlation");
    vq::print(py::str("\nCorrelation Checks :"));
    classifier::print_pearson_and_vif(self, correlation);
    classifier::print_target_correlation(self);
    classifier::print_chi_square(ns, self);
    report::print_separator();

    report::print_phase_title(2);
    classifier::print_measures(ns, self, measures());
    report::print_separator();

    report::print_phase_title(3);
    classifier::print_mutual_information(self);
    report::print_separator();

    report::print_phase_title(4);
    classifier::print_charts(ns, self, /*numbered=*/false);
    return py::none();
}

py::object markdown_report(py::object self) {
    require_inputs(self);
    classifier::markdown_report(
        ns, self,
        {FILE_STEM, "Logistic Regression Report", {}, measures(), /*closing_empty_line=*/true});
    return py::none();
}

py::object logit_report(py::object self) { return report::dispatch(ns, self); }

}  // namespace

VQ_MODULE(logit_report, m) {
    py::options options;
    options.disable_function_signatures();
    ns.attach(m);

    report::bind_imports(ns);
    m.attr("const_target_correlation") = "Target Correlation";
    m.attr("const_close_to_one") = "Close to 1";

    vq::def(m, "print_report", &print_report, py::arg("self"));
    vq::def(m, "markdown_report", &markdown_report, py::arg("self"));
    vq::def(m, "logit_report", &logit_report, py::arg("self"));
}
