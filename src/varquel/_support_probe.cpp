// A small private module that exposes the support layer's rules to the test
// suite, so each rule is checked once from Python rather than only through
// the modules that rely on it.
#include <chi_square_inputs.hpp>
#include <model_state.hpp>
#include <vq.hpp>

namespace py = pybind11;

namespace {
// lookup reads from this namespace and bind_from writes into it. After `bind_from("m", ["x"])`,
// `lookup("x")` therefore returns the object imported from m.
vq::Namespace ns;
}

VQ_MODULE(_support_probe, m) {
    py::options options;
    options.disable_function_signatures();
    ns.attach(m);

    m.def("say", [](py::object value) { vq::print(value); }, py::arg("value"),
          "\n    Prints value through the interpreter's print\n    ");
    m.def("undocumented", [] { return py::none(); });
    m.def("lookup", [](const std::string& name) { return ns.get(name.c_str()); }, py::arg("name"));
    // Each name is imported with its own from_import call, one at a time in list order. An empty
    // list binds nothing.
    m.def("bind_from", [](const std::string& module, py::list names) {
        for (py::handle n : names) {
            std::string name = py::str(n);
            vq::from_import(ns, module.c_str(), {name.c_str()});
        }
    }, py::arg("module"), py::arg("names"));
    // `fn` is captured by reference, which holds because vq::guarded runs the callable within this
    // call. Its result is returned as is.
    m.def("guard", [](py::object fn) { return vq::guarded([&] { fn(); }); }, py::arg("fn"));
    m.def("equals", [](py::object a, py::object b) { return vq::eq(a, b); }, py::arg("a"), py::arg("b"));
    m.def("truthy", [](py::object x) { return vq::truth(x); }, py::arg("x"));
    m.def("text", [](py::object x) { return vq::str(x); }, py::arg("x"));
    // The value is formatted with Python's percent spec: 0.1234 gives "12.34%" and 1 gives
    // "100.00%".
    m.def("percent", [](py::object x) { return vq::format("{0:.2%}", x); }, py::arg("x"));
    m.def("negative_chi_square_columns", [](py::object table, py::object detect_type,
                                            py::object target_type) {
        return chi_square::negative_columns(table, detect_type, target_type);
    }, py::arg("table"), py::arg("detect_type"), py::arg("target_type"));
    m.def("negative_chi_square_values", [](py::object columns, py::object detect_type,
                                           py::object cause, const std::string& scaled,
                                           const std::string& then) {
        return chi_square::negative_values(columns, detect_type, cause, scaled.c_str(),
                                           then.c_str());
    }, py::arg("columns"), py::arg("detect_type"), py::arg("cause"), py::arg("scaled"),
       py::arg("then"));
    // Copies the C++ sequence from estimators_in into a fresh Python list and keeps its order.
    m.def("estimators_in", [](py::object model) {
        py::list found;
        for (const py::object& estimator : model_state::estimators_in(model)) found.append(estimator);
        return found;
    }, py::arg("model"));
    // the fitted state an enactment keeps; put_back() puts it back
    py::class_<model_state::Held>(m, "Held")
        .def(py::init<py::handle>(), py::arg("model"))
        .def("put_back", [](const model_state::Held& held) {
            // Each call makes a new Cleanup, hands it to put_back, and finishes it afterwards, in
            // that order.
            model_state::Cleanup cleanup;
            held.put_back(cleanup);
            cleanup.finish();
        });
    // Every call builds a new class object, so two calls give two distinct classes. `value`
    // defaults to 1, and `doubled` uses Python `*`: Plain().doubled() is 2, while
    // Plain("ab").doubled() is "abab".
    m.def("plain_class", [] {
        py::object cls = vq::make_class("Plain", py::make_tuple(vq::builtin("object")),
                                        "varquel._support_probe", py::str("A plain record."));
        vq::add_method(cls, "__init__", [](py::object self, py::object value) {
            self.attr("value") = value;
        }, py::arg("value") = 1);
        vq::add_method(cls, "doubled", [](py::object self) -> py::object {
            return py::object(self.attr("value")) * py::int_(2);
        });
        return cls;
    });
}
