// A small extension module that exercises the TestCase support helpers the
// way the self-check modules use them; built by tests/test_testcase_support.py.
#include <testcase.hpp>

#include <string>

namespace py = pybind11;
namespace tc = vq::testcase;

namespace {

// Module-wide namespace shared by every function here: `logistic` passes it to the fixture, the
// imports and the `Probe` class are bound into it, and `tearDown` reads `TRACE` from it.
vq::Namespace ns;

void log(const py::object& self, const char* entry) {
    // `self.log` is fetched without a default, so this raises unless `setUp` has already created
    // the list.
    py::getattr(self, "log").attr("append")(py::str(entry));
}

py::dict logistic(int last_step) {
    // The fixture's fields are copied into a plain dict so Python callers can inspect them by key.
    tc::Logistic f = tc::logistic_fixture(ns, last_step);
    py::dict out;
    out["n"] = f.n;
    out["X"] = f.X;
    out["z"] = f.z;
    out["p"] = f.p;
    out["y"] = f.y;
    out["weight"] = f.weight;
    return out;
}

// Runs guarded_imports with a guarded part that raises `guarded_error` (an
// exception instance, or None for no error) and an always part that records
// itself in `trace` and then raises `always_error` (or nothing).
void guarded(py::object guarded_error, py::object always_error, py::list trace) {
    tc::guarded_imports(
        [&] {
            trace.append("guarded");
            if (!guarded_error.is_none()) {
                // Passing the instance's own type together with the instance makes the pending
                // Python error that exact object; `error_already_set` then carries it out as a C++
                // exception, so "guarded done" is recorded only when no error was given.
                PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(guarded_error.ptr())),
                                guarded_error.ptr());
                throw py::error_already_set();
            }
            trace.append("guarded done");
        },
        [&] {
            trace.append("always");
            if (!always_error.is_none()) {
                PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(always_error.ptr())),
                                always_error.ptr());
                throw py::error_already_set();
            }
        });
}

// bare_assert on `value`'s truth; returns whether the condition was evaluated.
bool bare_assert(py::object value) {
    // Stays false if `bare_assert` never invokes the lambda, which lets the caller tell whether
    // the condition was evaluated at all.
    bool evaluated = false;
    tc::bare_assert([&] {
        evaluated = true;
        return vq::truth(value);
    });
    return evaluated;
}

}  // namespace

VQ_MODULE(testcase_probe, m) {
    py::options options;
    options.disable_function_signatures();
    ns.attach(m);

    vq::from_import(ns, "unittest", {"TestCase"});
    vq::import_module(ns, "numpy", "np");
    vq::from_import(ns, "scipy.stats", {"binom"});

    m.def("logistic", &logistic, py::arg("last_step") = 7);
    m.def("guarded", &guarded, py::arg("guarded_error"), py::arg("always_error"),
          py::arg("trace"));
    m.def("bare_assert", &bare_assert, py::arg("value"));
    m.def("assertions_enabled", &tc::assertions_enabled);
    m.def("item", [](py::object obj, Py_ssize_t i) { return tc::item(obj, i); });

    // One patch object is shared by `test_patched`, however many times the method runs.
    py::object patch = tc::print_patch();  // made once, like a decorator at class creation
    py::object cls = tc::make_case_class(ns, "Probe");
    tc::MethodOptions none_returning;
    none_returning.returns_none = true;
    tc::add_method(
        cls, "setUp",
        [](py::object self) {
            // A missing counter defaults to 0, so the first `setUp` sets it to 1 and the explicit
            // extra call in `test_setup_again` raises it to 2.
            py::setattr(self, "setups", py::getattr(self, "setups", py::int_(0)) + py::int_(1));
            // The log is created only once, so a second `setUp` keeps the earlier entries.
            if (!py::hasattr(self, "log")) py::setattr(self, "log", py::list());
            log(self, "setUp");
        },
        none_returning);
    tc::add_method(cls, "tearDown", [](py::object self) {
        log(self, "tearDown");
        // `TRACE` is looked up at call time, so its being set after the methods are added is
        // enough.
        ns("TRACE").attr("extend")(py::getattr(self, "log"));
    });
    tc::MethodOptions documented;
    documented.doc = py::str("A documented check.");
    tc::add_method(
        cls, "test_plain",
        [](py::object self) {
            log(self, "test_plain");
            tc::check(self, "assertEqual", py::getattr(self, "setups"), py::int_(1));
        },
        documented);
    tc::add_decorated_method(cls, "test_patched", patch, [](py::object self, py::object mock) {
        log(self, "test_patched");
        vq::print(py::str("hello"));
        mock.attr("assert_called_once_with")(py::str("hello"));
        // Confirms that the builtin `print` was replaced by the mock while the test ran.
        tc::check(self, "assertIs", vq::builtin("print"), mock);
    });
    tc::add_method(cls, "test_setup_again", [](py::object self) {
        tc::call(self, "setUp");
        tc::check(self, "assertEqual", py::getattr(self, "setups"), py::int_(2));
    });
    tc::add_method(cls, "test_bare_assert_false", [](py::object) {
        tc::bare_assert([] { return false; });
    });
    // Lacking the `test` prefix, this method is not collected by the unittest loader.
    tc::add_method(cls, "helper_not_a_test", [](py::object) {});
    ns.set("Probe", cls);
    ns.set("TRACE", py::list());
}
