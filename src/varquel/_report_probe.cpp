// A small private module that exposes the report modules' shared helpers to
// the test suite. It binds the same names a report module binds, so tests
// patch `datetime`, `os`, `plt`, `MdUtils` or `display` here exactly as they
// would on a report module.
#include <report_support.hpp>
#include <routine_support.hpp>
#include <vq.hpp>

#include <string>
#include <vector>

#include <pybind11/stl.h>

namespace py = pybind11;

namespace {

// The one namespace every probe function shares. It is attached to this module and filled by
// report::bind_imports, and it is passed to each helper that takes an `ns` argument, so those
// helpers read the module's current bindings.
vq::Namespace ns;

// Rebuilds a Document from the two objects a Python caller holds. Tests can then pass the
// (md_file, dt_string) pair from open_document back into the piecewise document helpers below.
report::Document doc_of(py::object md_file, py::object dt_string) {
    return report::Document{md_file, dt_string};
}

}  // namespace

VQ_MODULE(_report_probe, m) {
    py::options options;
    // Without this, pybind11 puts a generated signature line at the top of every docstring.
    // Disabling it leaves each function's `__doc__` free of that line.
    options.disable_function_signatures();
    ns.attach(m);
    report::bind_imports(ns);

    using py::arg;
    // print_report and markdown_report differ only in the leading string they hand to vq::print
    // with self. Neither returns a value, so Python sees None.
    m.def("print_report", [](py::object self) { vq::print(py::str("console"), self); }, arg("self"));
    m.def("markdown_report", [](py::object self) { vq::print(py::str("markdown"), self); },
          arg("self"));
    // The result of report::dispatch is returned unchanged. The helper gets `ns` so that it looks
    // up names bound on this module.
    m.def("dispatch", [](py::object self) { return report::dispatch(ns, self); }, arg("self"));

    // the cause routine.<getter>() left at its last call (None if none)
    m.def("failure_cause", [](py::object self, const std::string& getter) {
        // `getter` lives until the lambda returns, so its c_str pointer stays valid for the whole
        // helper call.
        return routine::failure_cause(self, getter.c_str());
    }, arg("self"), arg("getter"));

    m.def("type_columns", [](py::object self) { report::type_columns(ns, self); }, arg("self"));
    m.def("chi_square_gate", [](py::object self) { return report::chi_square_gate(self); },
          arg("self"));

    // These four helpers take no namespace argument, unlike type_columns or print_table. They are
    // called with the Python objects exactly as given.
    m.def("join_names", [](py::object names) { return report::join_names(names); }, arg("names"));
    m.def("bold_names", [](py::object start, py::object names, py::object rest) {
        return report::bold_names(start, names, rest);
    }, arg("start"), arg("names"), arg("rest"));
    m.def("is_empty_list", [](py::object v) { return report::is_empty_list(v); }, arg("value"));
    m.def("frame_is_empty", [](py::object df) { return report::frame_is_empty(df); }, arg("df"));

    // pybind11 converts `phase` to a C++ int, so a float or a string raises TypeError before the
    // helper runs.
    m.def("print_phase_title", [](int phase) { report::print_phase_title(phase); }, arg("phase"));
    m.def("print_separator", [] { report::print_separator(); });
    m.def("print_table", [](py::object rows, py::object headers) {
        report::print_table(ns, rows, headers);
    }, arg("rows"), arg("headers"));
    m.def("show_chart", [](py::object self, const std::string& getter) {
        report::show_chart(ns, self, getter.c_str());
    }, arg("self"), arg("getter"));

    // open_document returns the Document's two parts as a tuple. Every later document call takes
    // that tuple back as its first two arguments. `templates` defaults to an empty list.
    m.def("open_document", [](py::object self, const std::string& target_type,
                              const std::string& stem, const std::string& title,
                              std::vector<std::string> templates) {
        // Each pointer points into a string owned by `templates`, which is neither resized nor
        // freed before open_document returns. Growing `templates` after this loop would leave
        // these pointers dangling.
        std::vector<const char*> charts;
        for (const std::string& t : templates) charts.push_back(t.c_str());
        report::Document d = report::open_document(ns, self, target_type.c_str(), stem.c_str(),
                                                   title.c_str(), charts);
        return py::make_tuple(d.md_file, d.dt_string);
    }, arg("self"), arg("target_type"), arg("stem"), arg("title"),
       arg("templates") = std::vector<std::string>{});
    // Returns whatever report::chart_block returns for the chart that `getter` names, written into
    // the given document.
    m.def("draw_chart", [](py::object md, py::object dt, py::object self,
                           const std::string& getter, const std::string& tmpl) {
        return report::chart_block(ns, doc_of(md, dt), self, getter.c_str(), tmpl.c_str());
    }, arg("md_file"), arg("dt_string"), arg("self"), arg("getter"), arg("template"));
    m.def("phase_header", [](py::object md, py::object dt, int phase) {
        report::phase_header(doc_of(md, dt), phase);
    }, arg("md_file"), arg("dt_string"), arg("phase"));
    m.def("header", [](py::object md, py::object dt, int level, py::object title) {
        report::header(doc_of(md, dt), level, title);
    }, arg("md_file"), arg("dt_string"), arg("level"), arg("title"));
    // The `keyword` flag picks between the two paragraph helpers. It defaults to False, which
    // gives the plain paragraph.
    m.def("paragraph", [](py::object md, py::object dt, py::object text, bool keyword) {
        if (keyword) {
            report::paragraph_keyword(doc_of(md, dt), text);
        } else {
            report::paragraph(doc_of(md, dt), text);
        }
    }, arg("md_file"), arg("dt_string"), arg("text"), arg("keyword") = false);
    m.def("line", [](py::object md, py::object dt, py::object text) {
        // Only None, which is also the default, selects empty_line, so `line(md, dt)` writes an
        // empty line. Any other object, including an empty string, goes to report::line.
        if (text.is_none()) {
            report::empty_line(doc_of(md, dt));
        } else {
            report::line(doc_of(md, dt), text);
        }
    }, arg("md_file"), arg("dt_string"), arg("text") = py::none());
    m.def("inline_image", [](py::object md, py::object dt, py::object alt, py::object path) {
        report::inline_image(doc_of(md, dt), alt, path);
    }, arg("md_file"), arg("dt_string"), arg("alt"), arg("path"));
    // Derives the chart path from the document and the template, saves the current chart there,
    // closes it, and then returns the same path string.
    m.def("chart_block", [](py::object md, py::object dt, const std::string& tmpl) {
        report::Document d = doc_of(md, dt);
        py::str path = report::chart_path(d, tmpl.c_str());
        report::save_chart(ns, path);
        report::close_chart(ns);
        return path;
    }, arg("md_file"), arg("dt_string"), arg("template"));
    m.def("image_pair", [](py::object png, py::object address) {
        return report::image_pair(png, address);
    }, arg("png"), arg("address"));
    // The three illustration constants come back as one tuple, in the order KS, ROC, AUC.
    m.def("illustrations", [] {
        return py::make_tuple(report::KS_ILLUSTRATION, report::ROC_ILLUSTRATION,
                              report::AUC_ILLUSTRATION);
    });
    m.def("frame_table", [](py::object md, py::object dt, py::object df, py::list columns) {
        // the helper takes a fixed column list; the probe passes up to five
        std::vector<std::string> names;
        // Each label goes through Python str, so a non-string label such as 0 becomes "0" before
        // it reaches frame_table.
        for (py::handle c : columns) names.push_back(py::str(c));
        report::Document d = doc_of(md, dt);
        // Each size needs its own call, because the helper's list has a fixed shape. For example,
        // four columns such as ["a", "b", "c", "d"] fall to the default branch and raise
        // ValueError, as do one or six columns.
        switch (names.size()) {
            case 2: report::frame_table(d, df, {names[0].c_str(), names[1].c_str()}); break;
            case 3:
                report::frame_table(d, df, {names[0].c_str(), names[1].c_str(), names[2].c_str()});
                break;
            case 5:
                report::frame_table(d, df, {names[0].c_str(), names[1].c_str(), names[2].c_str(),
                                            names[3].c_str(), names[4].c_str()});
                break;
            default: throw py::value_error("2, 3 or 5 columns");
        }
    }, arg("md_file"), arg("dt_string"), arg("df"), arg("columns"));
    m.def("measures_table", [](py::object md, py::object dt, const std::string& third,
                               py::object rows) {
        report::measures_table(doc_of(md, dt), third.c_str(), rows);
    }, arg("md_file"), arg("dt_string"), arg("third_header"), arg("rows"));
    // Closes out the document with `ns` and the file stem. The stem should match the one passed to
    // open_document for the same pair.
    m.def("finish_document", [](py::object md, py::object dt, const std::string& stem) {
        report::finish_document(ns, doc_of(md, dt), stem.c_str());
    }, arg("md_file"), arg("dt_string"), arg("stem"));
}
