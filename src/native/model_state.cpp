#include <model_state.hpp>

#include <algorithm>
#include <deque>
#include <utility>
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
// tuple or dict), takes it as an estimator and looks into its state, or
// keeps it as a module the copy must share.
enum class Kind { passed, container, estimator, module };

// The deallocator every class statement gives its class. A class whose
// deallocator is another comes from compiled code, and may lay out state of
// its own beside the instance __dict__ and slots.
destructor class_statement_dealloc() {
    static const destructor dealloc = [] {
        py::object probe = py::reinterpret_steal<py::object>(PyObject_CallFunction(
            reinterpret_cast<PyObject*>(&PyType_Type), "s(O){}", "probe",
            reinterpret_cast<PyObject*>(&PyBaseObject_Type)));
        if (!probe) throw py::error_already_set();
        return reinterpret_cast<PyTypeObject*>(probe.ptr())->tp_dealloc;
    }();
    return dealloc;
}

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
        if (PyList_CheckExact(p) || PyTuple_CheckExact(p) || PyDict_CheckExact(p)) {
            return Kind::container;
        }
        if (PyModule_Check(p)) return Kind::module;
        if (PyType_Check(p)) return Kind::passed;
        // a list, tuple or dict of a class of its own is an estimator when
        // its class is one (its items are then state it lays out itself)
        if (info(Py_TYPE(p)).estimator) return Kind::estimator;
        if (PyList_Check(p) || PyTuple_Check(p) || PyDict_Check(p)) return Kind::container;
        return Kind::passed;
    }

    // The slots of the instances of `type`: the member descriptors its
    // class statements made, its own and its bases'.
    const std::vector<py::object>& slots(PyTypeObject* type) {
        ClassInfo& known = info(type);
        if (!known.slots) {
            known.slots.emplace();
            destructor statement = class_statement_dealloc();
            py::tuple mro = py::reinterpret_borrow<py::tuple>(type->tp_mro);
            for (py::handle cls : mro) {
                auto* c = reinterpret_cast<PyTypeObject*>(cls.ptr());
                if (c->tp_dealloc != statement || c->tp_dict == nullptr) continue;
                PyObject* name;
                PyObject* attribute;
                Py_ssize_t at = 0;
                while (PyDict_Next(c->tp_dict, &at, &name, &attribute)) {
                    if (Py_IS_TYPE(attribute, &PyMemberDescr_Type) &&
                        PyDescr_TYPE(attribute) == c) {
                        known.slots->push_back(py::reinterpret_borrow<py::object>(attribute));
                    }
                }
            }
        }
        return *known.slots;
    }

    // Whether the instances of `type` hold state beside their __dict__ and
    // slots that a fit can change: a base from compiled code that lays out
    // more than `object` (a list, an array, an extension's class). What an
    // immutable base holds (a named tuple's items) cannot change.
    static bool keeps_native_state(PyTypeObject* type) {
        destructor statement = class_statement_dealloc();
        PyTypeObject* base = type;
        while (base != nullptr && base->tp_dealloc == statement) base = base->tp_base;
        if (base == nullptr || base == &PyBaseObject_Type) return false;
        for (PyTypeObject* immutable : {&PyTuple_Type, &PyFrozenSet_Type, &PyUnicode_Type,
                                        &PyBytes_Type, &PyLong_Type, &PyFloat_Type,
                                        &PyComplex_Type}) {
            if (base == immutable) return false;
        }
        return base->tp_basicsize != PyBaseObject_Type.tp_basicsize || base->tp_itemsize != 0;
    }

private:
    struct ClassInfo {
        bool estimator;
        std::optional<std::vector<py::object>> slots;  // asked for estimators only
    };

    ClassInfo& info(PyTypeObject* type) {
        auto known = classes_.find(type);
        if (known == classes_.end()) {
            // the class is held while its answer is kept, so that its address
            // is not reused by another class during the walk
            held_types_.push_back(
                py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(type)));
            known = classes_.emplace(type, ClassInfo{is_estimator_class(type), std::nullopt}).first;
        }
        return known->second;
    }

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
    std::unordered_map<PyTypeObject*, ClassInfo> classes_;
    std::vector<py::object> held_types_;
};

// The value of the slot `slot` of `object`; null for an empty slot.
py::object slot_value(py::handle slot, py::handle object) {
    PyObject* value = Py_TYPE(slot.ptr())->tp_descr_get(
        slot.ptr(), object.ptr(), reinterpret_cast<PyObject*>(Py_TYPE(object.ptr())));
    if (value == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
        PyErr_Clear();
        return py::object();
    }
    return py::reinterpret_steal<py::object>(value);
}

// Sets the slot `slot` of `object` to `value`, or empties it for null.
void set_slot(py::handle slot, py::handle object, PyObject* value) {
    if (Py_TYPE(slot.ptr())->tp_descr_set(slot.ptr(), object.ptr(), value) == 0) return;
    if (value == nullptr && PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();  // it was empty already
        return;
    }
    throw py::error_already_set();
}

// A new list from a C call's result; the call's error when it failed.
py::list new_list(PyObject* list) {
    if (list == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::list>(list);
}

// What the walk found: the estimators (the model first) and the modules
// their states hold.
struct Found {
    std::vector<py::object> estimators;
    std::vector<py::object> modules;
};

Found walk(py::handle model, Kinds& kinds) {
    Found found;
    found.estimators = {py::reinterpret_borrow<py::object>(model)};
    std::unordered_set<PyObject*> seen = {model.ptr()};
    // every container, estimator and module seen is held while the walk
    // lasts, so that no address in `seen` is reused by another object
    std::vector<py::object> held_seen;
    // what is still to be looked into: estimators (true) and containers
    std::deque<std::pair<py::object, bool>> pending = {
        {py::reinterpret_borrow<py::object>(model), true}};
    auto visit = [&](py::handle value) {
        Kind kind = kinds.of(value);
        if (kind == Kind::passed || !seen.insert(value.ptr()).second) return;
        py::object held = py::reinterpret_borrow<py::object>(value);
        held_seen.push_back(held);
        if (kind == Kind::module) {
            found.modules.push_back(held);
            return;
        }
        if (kind == Kind::estimator) found.estimators.push_back(held);
        pending.emplace_back(held, kind == Kind::estimator);
    };
    while (!pending.empty()) {
        auto [next, estimator] = std::move(pending.front());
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
        }
        if (!estimator) continue;
        py::object dict = instance_dict(next);
        if (!dict.is_none()) {
            py::list values = new_list(PyDict_Values(dict.ptr()));
            for (py::handle value : values) visit(value);
        }
        for (const py::object& slot : kinds.slots(Py_TYPE(p))) {
            py::object value = slot_value(slot, next);
            if (value) visit(value);
        }
    }
    return found;
}

// Maps `object` to itself in a deep copy's memo.
void share(py::dict& memo, PyObject* object) {
    py::object id = py::reinterpret_steal<py::object>(PyLong_FromVoidPtr(object));
    if (!id || PyDict_SetItem(memo.ptr(), id.ptr(), object) != 0) throw py::error_already_set();
}

// The memo of the copy: the estimators it finds, every module and numpy's
// global random state are shared, not copied. A module is the session's,
// and most cannot be copied at all; numpy's global state is the one
// np.random.seed reseeds, and what draws from it (a search's scipy
// distribution) must go on doing so. The imported modules are taken from
// sys.modules (a few thousand: far less than a model's state), the others
// (a module object of the model's own) as the walk meets them.
py::dict shared_memo(const Found& found) {
    py::dict memo;
    PyObject* modules = PyImport_GetModuleDict();
    PyObject* name;
    PyObject* module;
    Py_ssize_t at = 0;
    while (PyDict_Next(modules, &at, &name, &module)) {
        if (PyModule_Check(module)) share(memo, module);
    }
    for (const py::object& m : found.modules) share(memo, m.ptr());
    PyObject* mtrand = PyDict_GetItemString(modules, "numpy.random.mtrand");
    if (mtrand != nullptr) {
        py::object global_state =
            py::reinterpret_steal<py::object>(PyObject_GetAttrString(mtrand, "_rand"));
        if (global_state) {
            share(memo, global_state.ptr());
        } else {
            PyErr_Clear();
        }
    }
    for (const py::object& estimator : found.estimators) share(memo, estimator.ptr());
    return memo;
}

}  // namespace

py::object instance_dict(py::handle object) {
    if (Py_TYPE(object.ptr())->tp_dictoffset == 0) return py::none();
    PyObject* dict = PyObject_GenericGetDict(object.ptr(), nullptr);
    if (dict == nullptr) {
        PyErr_Clear();
        return py::none();
    }
    return py::reinterpret_steal<py::object>(dict);
}

std::vector<py::object> estimators_in(py::handle model) {
    Kinds kinds;
    return walk(model, kinds).estimators;
}

Held::Held(py::handle model) {
    Kinds kinds;
    Found found = walk(model, kinds);
    for (const py::object& estimator : found.estimators) {
        if (!Kinds::keeps_native_state(Py_TYPE(estimator.ptr()))) continue;
        py::object type = py::reinterpret_borrow<py::object>(
            reinterpret_cast<PyObject*>(Py_TYPE(estimator.ptr())));
        py::str message(
            "{}.{} keeps state that is neither in an instance __dict__ nor in slots, so it "
            "could not be put back");
        vq::raise(PyExc_TypeError,
                  message.format(type.attr("__module__"), type.attr("__qualname__")));
    }
    py::dict memo = shared_memo(found);
    py::object deepcopy = py::module_::import("copy").attr("deepcopy");
    for (const py::object& estimator : found.estimators) {
        State state{estimator, py::object(), {}, {}, py::object()};
        py::object dict = instance_dict(estimator);
        if (!dict.is_none()) state.dict = deepcopy(dict, memo);
        py::list values;
        for (const py::object& slot : kinds.slots(Py_TYPE(estimator.ptr()))) {
            py::object value = slot_value(slot, estimator);
            if (value) {
                state.filled_slots.push_back(slot);
                values.append(value);
            } else {
                state.empty_slots.push_back(slot);
            }
        }
        if (!state.filled_slots.empty()) state.slot_values = deepcopy(values, memo);
        if (state.dict || !state.filled_slots.empty() || !state.empty_slots.empty()) {
            states_.push_back(std::move(state));
        }
    }
}

void Held::put_back(Cleanup& cleanup) const {
    for (const State& s : states_) {
        if (s.dict) {
            cleanup.step([&] {
                py::object dict = instance_dict(s.object);
                if (dict.is_none()) return;
                PyDict_Clear(dict.ptr());
                if (PyDict_Update(dict.ptr(), s.dict.ptr()) != 0) throw py::error_already_set();
            });
        }
        for (size_t i = 0; i < s.filled_slots.size(); ++i) {
            cleanup.step([&] {
                set_slot(s.filled_slots[i], s.object, PyList_GET_ITEM(s.slot_values.ptr(), i));
            });
        }
        for (const py::object& slot : s.empty_slots) {
            cleanup.step([&] { set_slot(slot, s.object, nullptr); });
        }
    }
}

}  // namespace model_state
