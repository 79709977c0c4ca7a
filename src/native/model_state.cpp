#include <model_state.hpp>

#include <deque>
#include <unordered_set>

namespace model_state {

void Cleanup::step(const std::function<void()>& put_back) {
    try {
        put_back();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception) && !interrupt_) interrupt_.emplace(std::move(e));
    } catch (std::exception&) {
    }
}

void Cleanup::finish() {
    if (!interrupt_) return;
    py::error_already_set interrupt = std::move(*interrupt_);
    interrupt_.reset();
    throw interrupt;
}

namespace {

// Whether `value` is an estimator: an instance whose class has a `fit`. The
// class is asked, not the instance, so an object that answers any attribute
// (a mock, a proxy) is not taken for one, and no property of the instance
// runs.
bool is_estimator(py::handle value) {
    if (PyType_Check(value.ptr()) || PyModule_Check(value.ptr())) return false;
    return vq::guarded([&] { py::object fit = py::type::handle_of(value).attr("fit"); });
}

// The instance __dict__ of `object`, or None for one without.
py::object instance_dict(py::handle object) {
    py::object dict = py::none();
    vq::guarded([&] { dict = object.attr("__dict__"); });
    if (!PyDict_Check(dict.ptr())) return py::none();
    return dict;
}

// A new list from a C call's result; the call's error when it failed.
py::list new_list(PyObject* list) {
    if (list == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::list>(list);
}

bool is_container(py::handle value) {
    return PyList_Check(value.ptr()) || PyTuple_Check(value.ptr()) || PyDict_Check(value.ptr());
}

}  // namespace

std::vector<py::object> estimators_in(py::handle model) {
    std::vector<py::object> found = {py::reinterpret_borrow<py::object>(model)};
    std::unordered_set<PyObject*> seen = {model.ptr()};
    // everything seen is held while the walk lasts, so that no address in
    // `seen` is reused by another object
    std::vector<py::object> held_seen;
    // what is still to be looked into: estimators and containers
    std::deque<py::object> pending = {py::reinterpret_borrow<py::object>(model)};
    auto visit = [&](py::handle value) {
        if (!seen.insert(value.ptr()).second) return;
        py::object held = py::reinterpret_borrow<py::object>(value);
        held_seen.push_back(held);
        if (is_container(value)) {
            pending.push_back(held);
        } else if (is_estimator(value)) {
            found.push_back(held);
            pending.push_back(held);
        }
    };
    while (!pending.empty()) {
        py::object next = std::move(pending.front());
        pending.pop_front();
        PyObject* p = next.ptr();
        if (PyList_Check(p) || PyTuple_Check(p)) {
            // a copy of the items, so that nothing the walk runs can resize
            // what it is iterating
            py::list items = new_list(PySequence_List(p));
            for (py::handle item : items) visit(item);
        } else if (PyDict_Check(p)) {
            py::list values = new_list(PyDict_Values(p));
            for (py::handle value : values) visit(value);
        } else {
            py::object dict = instance_dict(next);
            if (dict.is_none()) continue;
            py::list values = new_list(PyDict_Values(dict.ptr()));
            for (py::handle value : values) visit(value);
        }
    }
    return found;
}

Held::Held(py::handle model) {
    std::vector<py::object> estimators = estimators_in(model);
    py::dict memo;
    py::object id = vq::builtin("id");
    for (const py::object& estimator : estimators) memo[id(estimator)] = estimator;
    py::object deepcopy = py::module_::import("copy").attr("deepcopy");
    for (const py::object& estimator : estimators) {
        py::object state = instance_dict(estimator);
        if (state.is_none()) continue;
        states_.push_back({estimator, deepcopy(state, memo)});
    }
}

void Held::put_back(Cleanup& cleanup) const {
    for (const State& s : states_) {
        cleanup.step([&] {
            py::object state = instance_dict(s.object);
            if (state.is_none()) return;
            PyDict_Clear(state.ptr());
            if (PyDict_Update(state.ptr(), s.copy.ptr()) != 0) throw py::error_already_set();
        });
    }
}

}  // namespace model_state
