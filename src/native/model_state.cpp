#include <model_state.hpp>

#include <algorithm>
#include <deque>
#include <unordered_map>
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

// What the walk does with a value: passes it by, looks into it (a list,
// tuple or dict), or takes it as an estimator and looks into its state.
enum class Kind { passed, container, estimator };

// Sorts the values of one walk (what an estimator is: model_state.hpp). The
// class is looked up in its own attributes and its bases', which runs no
// code, neither the instance's nor its class's. The answer is kept per class
// for the walk, as a model's lists and dicts hold many values of a few
// classes, and plain values (text, numbers, None) are passed by at once: a
// vectoriser's vocabulary can hold a million.
class Kinds {
public:
    Kind of(py::handle value) {
        PyObject* p = value.ptr();
        if (p == Py_None || PyUnicode_CheckExact(p) || PyLong_CheckExact(p) ||
            PyFloat_CheckExact(p) || PyBool_Check(p) || PyBytes_CheckExact(p)) {
            return Kind::passed;
        }
        if (PyList_Check(p) || PyTuple_Check(p) || PyDict_Check(p)) return Kind::container;
        if (PyType_Check(p) || PyModule_Check(p)) return Kind::passed;
        PyTypeObject* type = Py_TYPE(p);
        auto known = estimator_types_.find(type);
        if (known == estimator_types_.end()) {
            // the class is held while its answer is kept, so that its address
            // is not reused by another class during the walk
            held_types_.push_back(
                py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(type)));
            known = estimator_types_.emplace(type, is_estimator_class(type)).first;
        }
        return known->second ? Kind::estimator : Kind::passed;
    }

private:
    bool has(PyTypeObject* type, const py::str& name) const {
        // looks in the class and its bases only; runs nothing, raises nothing
        return _PyType_Lookup(type, name.ptr()) != nullptr;
    }

    bool is_estimator_class(PyTypeObject* type) const {
        return has(type, fit_) && std::any_of(uses_.begin(), uses_.end(),
                                              [&](const py::str& name) { return has(type, name); });
    }

    py::str fit_{"fit"};
    // what makes a class with a `fit` one that is used once fitted; a
    // `__getattr__` stands for the methods a wrapper hands on to what it wraps
    const std::vector<py::str> uses_ = {
        py::str("get_params"), py::str("predict"),   py::str("predict_proba"),
        py::str("decision_function"), py::str("transform"), py::str("score"),
        py::str("__getattr__")};
    std::unordered_map<PyTypeObject*, bool> estimator_types_;
    std::vector<py::object> held_types_;
};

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

}  // namespace

std::vector<py::object> estimators_in(py::handle model) {
    std::vector<py::object> found = {py::reinterpret_borrow<py::object>(model)};
    std::unordered_set<PyObject*> seen = {model.ptr()};
    // every container and estimator seen is held while the walk lasts, so
    // that no address in `seen` is reused by another object
    std::vector<py::object> held_seen;
    // what is still to be looked into: estimators and containers
    std::deque<py::object> pending = {py::reinterpret_borrow<py::object>(model)};
    Kinds kinds;
    auto visit = [&](py::handle value) {
        Kind kind = kinds.of(value);
        if (kind == Kind::passed || !seen.insert(value.ptr()).second) return;
        py::object held = py::reinterpret_borrow<py::object>(value);
        held_seen.push_back(held);
        if (kind == Kind::estimator) found.push_back(held);
        pending.push_back(held);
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
