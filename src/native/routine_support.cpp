#include "routine_support.hpp"

#include <cstdint>

namespace routine {

py::object typing_threshold(py::handle detect_type) {
    py::object pieces = detect_type.attr("split")("-");
    py::object last = pieces[py::int_(-1)];
    return vq::builtin("int")(last);
}

namespace {

// The interpreter's own dictionary for extension state: every varquel module
// links its own copy of this code, so a C++ static would not be shared.
const char* const FAILURES_KEY = "varquel.getter_failures";

// {id(routine): [weakref to the routine, {getter name: cause}]}. The weak
// reference's callback removes the entry when the routine is collected, so
// an identity reused by a later object never finds an old cause.
py::dict failures() {
    PyObject* state = PyInterpreterState_GetDict(PyInterpreterState_Get());
    if (state == nullptr) throw py::error_already_set();
    auto dict = py::reinterpret_borrow<py::dict>(state);
    if (!dict.contains(FAILURES_KEY)) dict[FAILURES_KEY] = py::dict();
    return dict[FAILURES_KEY];
}

py::int_ identity(py::handle routine) {
    return py::int_(reinterpret_cast<std::uintptr_t>(routine.ptr()));
}

// The {getter name: cause} of a routine that has an entry.
py::dict causes_of(const py::dict& table, const py::int_& key) {
    return table[key].cast<py::list>()[1];
}

}  // namespace

void remember_failure(py::handle routine, const char* getter, py::handle cause) {
    vq::guarded([&] {
        py::dict table = failures();
        py::int_ key = identity(routine);
        if (table.contains(key)) {
            py::dict causes = causes_of(table, key);
            if (cause.is_none()) {
                if (causes.contains(getter)) PyDict_DelItemString(causes.ptr(), getter);
            } else {
                causes[getter] = cause;
            }
            return;
        }
        if (cause.is_none()) return;
        py::cpp_function forget([key](py::handle) {
            vq::guarded([&] {
                py::dict table = failures();
                if (table.contains(key)) PyDict_DelItem(table.ptr(), key.ptr());
            });
        });
        py::object ref = py::module_::import("weakref").attr("ref")(routine, forget);
        py::dict causes;
        causes[getter] = cause;
        py::list entry;
        entry.append(ref);
        entry.append(causes);
        table[key] = entry;
    });
}

py::object failure_cause(py::handle routine, const char* getter) {
    py::dict table = failures();
    py::int_ key = identity(routine);
    if (!table.contains(key)) return py::none();
    py::dict causes = causes_of(table, key);
    if (!causes.contains(getter)) return py::none();
    return causes[getter];
}

}  // namespace routine
