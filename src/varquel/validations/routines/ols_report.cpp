// Linear regression report: a console report and a Markdown report of one routine object,
// run by the routine's two report switches. The routine is the only input;
// this module never imports the routine core, which imports it.
#include <report_support.hpp>
#include <vq.hpp>

namespace py = pybind11;

namespace {

vq::Namespace ns;

py::object print_report(py::object self) {
    report::not_written("the console report of ols_report is not available yet");
}

py::object markdown_report(py::object self) {
    report::not_written("the Markdown report of ols_report is not available yet");
}

py::object ols_report(py::object self) { return report::dispatch(ns, self); }

}  // namespace

PYBIND11_MODULE(ols_report, m) {
    py::options options;
    options.disable_function_signatures();
    ns.attach(m);

    report::bind_imports(ns);
    m.attr("const_target_correlation") = "Target Correlation";
    m.attr("const_smaller_better") = "Smaller the better";

    m.def("print_report", &print_report, py::arg("self"));
    m.def("markdown_report", &markdown_report, py::arg("self"));
    m.def("ols_report", &ols_report, py::arg("self"));
}
