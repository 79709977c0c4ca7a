/*
 * Keeps data about a routine outside the routine object, in dicts stored in the interpreter's own
 * state dict, keyed by the routine's address and dropped by a weak-reference callback when the
 * routine is collected. kept_beside is the one way into those tables, and the getter-failure
 * helpers all go through it under FAILURES_KEY. The rest serves column typing and copying: reading
 * the number at the end of an "auto-N" mode, and copying slot values and marked, versioned state
 * tuples out of and back into an object.
 */
#include "routine_support.hpp"

#include <cstdint>
#include <string>

namespace routine {

py::object typing_threshold(py::handle detect_type) {
    py::object pieces = detect_type.attr("split")("-");
    py::object last = pieces[py::int_(-1)];
    return vq::builtin("int")(last);
}

py::object columns_typed(py::handle find_columns_type, py::handle table, py::handle detect_type) {
    // "datatype" must match exactly, but "auto" only has to appear somewhere in the text. So
    // "autodetect" also reaches typing_threshold, which raises ValueError because
    // "autodetect".split("-")[-1] is the whole word.
    if (vq::eq(detect_type, py::str("datatype"))) return find_columns_type(table);
    if (vq::contains(detect_type, py::str("auto"))) {
        return find_columns_type(table, typing_threshold(detect_type));
    }
    return py::none();
}

namespace {

// The interpreter's own dictionary for extension state: every varquel module
// links its own copy of this code, so a C++ static would not be shared.
py::dict interpreter_table(const char* key) {
    PyObject* state = PyInterpreterState_GetDict(PyInterpreterState_Get());
    if (state == nullptr) throw py::error_already_set();
    auto dict = py::reinterpret_borrow<py::dict>(state);
    // The sub-table is made on first use under its key, and every later call from any module gets
    // that same dict back.
    if (!dict.contains(key)) dict[key] = py::dict();
    return dict[key];
}

const char* const FAILURES_KEY = "varquel.getter_failures";

}  // namespace

// {id(routine): [weakref to the routine, kept dict]}. The weak reference's
// callback removes the entry when the routine is collected, so an identity
// reused by a later object never finds an old entry.
py::object kept_beside(py::handle routine, const char* table_key, bool make) {
    py::dict table = interpreter_table(table_key);
    // The address as an int is the value id() gives in CPython.
    py::int_ key(reinterpret_cast<std::uintptr_t>(routine.ptr()));
    // Each entry is [weakref, kept dict]; index 1 is the dict handed back.
    if (table.contains(key)) return table[key].cast<py::list>()[1];
    if (!make) return py::none();
    const std::string name(table_key);
    // The callback captures the key and the table's name, not the table, and looks the table up
    // again when the routine dies.
    py::cpp_function forget([key, name](py::handle) {
        vq::guarded([&] {
            py::dict table = interpreter_table(name.c_str());
            if (table.contains(key)) PyDict_DelItem(table.ptr(), key.ptr());
        });
    });
    // weakref.ref raises TypeError for an object that cannot be weakly referenced, before anything
    // is stored, so the table is left unchanged.
    py::object ref = py::module_::import("weakref").attr("ref")(routine, forget);
    py::dict kept;
    // The entry holds the weakref itself. A weakref that is itself collected never calls its
    // callback, so without this the entry would outlive the routine.
    py::list entry;
    entry.append(ref);
    entry.append(kept);
    table[key] = entry;
    return std::move(kept);
}

void remember_failure(py::handle routine, const char* getter, py::handle cause) {
    vq::guarded([&] {
        // An entry is made only when there is a cause to store, so forgetting a cause never
        // creates an entry.
        py::object causes = kept_beside(routine, FAILURES_KEY, !cause.is_none());
        if (causes.is_none()) return;
        if (cause.is_none()) {
            if (causes.contains(getter)) PyDict_DelItemString(causes.ptr(), getter);
        } else {
            causes[py::str(getter)] = cause;
        }
    });
}

py::object failure_cause(py::handle routine, const char* getter) {
    py::object causes = kept_beside(routine, FAILURES_KEY, false);
    if (causes.is_none() || !causes.contains(getter)) return py::none();
    return causes[py::str(getter)];
}

py::dict failure_causes(py::handle routine) {
    py::object causes = kept_beside(routine, FAILURES_KEY, false);
    // Gives an empty dict when the routine never kept a cause.
    return causes.is_none() ? py::dict() : py::dict(causes);
}

void restore_failures(py::handle routine, py::handle causes) {
    vq::guarded([&] {
        py::object kept = kept_beside(routine, FAILURES_KEY, true);
        // Clearing and then updating replaces the contents in place, so the dict stays the one the
        // table holds. Empty `causes` leaves the entry in place with nothing in it.
        kept.attr("clear")();
        kept.attr("update")(causes);
    });
}

py::dict slot_values(py::handle object) {
    py::object names =
        py::module_::import("copyreg").attr("_slotnames")(py::type::handle_of(object));
    py::dict slots;
    for (py::handle name : names) {
        const std::string text = py::str(name);
        // These two slot names only switch on the instance dict and weak-reference support; they
        // hold no field value.
        if (text == "__dict__" || text == "__weakref__") continue;
        try {
            slots[name] = object.attr(name);
        } catch (py::error_already_set& e) {
            // A slot that was never assigned raises AttributeError and is left out; any other
            // error propagates.
            if (!e.matches(PyExc_AttributeError)) throw;
        }
    }
    return slots;
}

void restore_fields(py::handle object, py::handle fields, py::handle slots) {
    if (!fields.is_none()) object.attr("__dict__").attr("update")(fields);
    if (slots.is_none()) return;
    for (auto item : py::dict(py::reinterpret_borrow<py::object>(slots))) {
        // Slots are set after the fields, through setattr, so each goes through the class's slot
        // descriptor.
        py::setattr(object, item.first, item.second);
    }
}

py::tuple marked_state(const char* mark, long version, std::initializer_list<py::object> items) {
    py::tuple state(2 + items.size());
    state[0] = py::str(mark);
    state[1] = py::int_(version);
    std::size_t i = 2;
    for (const py::object& item : items) state[i++] = item;
    return state;
}

std::optional<py::tuple> marked_items(py::handle object, py::handle state, const char* mark,
                                      long version, std::size_t items) {
    // A non-tuple, or a tuple shorter than two, is an earlier build's state and gives nullopt for
    // the caller to read.
    if (!py::isinstance<py::tuple>(state) || py::len(state) < 2) return std::nullopt;
    py::tuple t = py::reinterpret_borrow<py::tuple>(state);
    if (!py::isinstance<py::str>(t[0]) || std::string(py::str(t[0])) != mark) return std::nullopt;
    // With the mark matched, both the length and the version must agree. For version 2 with 3
    // items, a length-5 tuple is needed; length 4, or a version of 1, raises.
    if (py::len(t) != 2 + items || !vq::eq(t[1], py::int_(version))) {
        throw py::value_error(
            vq::format("{0} was saved by another build of varquel (state version {1}) and "
                       "cannot be loaded by this one.",
                       py::type::of(object).attr("__name__"), t[1])
                .cast<std::string>());
    }
    // Copies out only the items that follow the mark and the version.
    return py::tuple(t[py::slice(2, 2 + static_cast<py::ssize_t>(items), 1)]);
}

}  // namespace routine
