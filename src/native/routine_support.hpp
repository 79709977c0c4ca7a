// Helpers shared by the routine core and the report modules.
#pragma once

#include <vq.hpp>

#include <cstddef>
#include <initializer_list>
#include <optional>

namespace routine {
namespace py = pybind11;


// int(detect_type.split("-")[-1]): the distinct-value limit of a typing mode
// such as "auto-2". Python's int() reads the piece, so "auto-10" gives 10 and
// a piece that is no whole number raises ValueError.
py::object typing_threshold(py::handle detect_type);

// What `find_columns_type` gives `table` under `detect_type`: called on the
// table alone for "datatype", with typing_threshold() for a text holding
// "auto" ("auto-N"); None for any other detect_type, which types nothing.
py::object columns_typed(py::handle find_columns_type, py::handle table, py::handle detect_type);

// ------------------------------------------------------- kept beside
//
// What the package keeps about a routine is kept apart from the routine
// object (whose attributes are the caller's: its __dict__ holds exactly its
// fields), in tables per interpreter that every module of the package
// reaches, keyed by the routine's identity and dropped when the routine goes.

// The dict kept for `routine` in the table named `table_key`: made (empty)
// when there is none and `make` is set, None when there is none otherwise.
// Raises where the routine cannot be weakly referenced.
py::object kept_beside(py::handle routine, const char* table_key, bool make);

// ------------------------------------------------------- getter failures
//
// A getter that fails prints the inputs it finds missing and gives None; the
// reports then write the result as not computed, and name the cause when the
// getter left one here, kept beside the routine (kept_beside).

// Keeps `cause` (a one-line text: the error, vq::describe, or the
// getter's missing-parameter lines when it found inputs missing) as the
// reason why routine.<getter>() gave None, or forgets the last one when
// `cause` is None.
// Never raises an ordinary error: a routine that cannot be weakly referenced
// just keeps no cause.
void remember_failure(py::handle routine, const char* getter, py::handle cause);

// The cause routine.<getter>() left at its last call, or None when it
// succeeded or left none (a stand-in's getter, for instance).
py::object failure_cause(py::handle routine, const char* getter);

// Every cause the routine keeps, {getter: cause}, as a new dict (empty when
// it keeps none): what a copy of the routine carries over.
py::dict failure_causes(py::handle routine);

// Makes `causes` ({getter: cause}) the causes the routine keeps, in place of
// any it kept. Never raises an ordinary error, as remember_failure().
void restore_failures(py::handle routine, py::handle causes);

// ------------------------------------------------------- copies
//
// The routine and the enactment helper give copy, pickle and joblib a state
// of their own (what they keep beside them travels in it); both carry their
// fields and the values of a subclass's __slots__ as Python's own state does.

// {slot: value} for each __slots__ name of the object's class and its bases
// that holds a value ("__dict__" and "__weakref__" left out), as Python's
// default state gives them; empty where none is set.
py::dict slot_values(py::handle object);

// Puts a state's fields (a dict, or None) into the object's __dict__, then
// its slot values ({name: value}, or None) into its slots.
void restore_fields(py::handle object, py::handle fields, py::handle slots);

// A state in this build's own form, (mark, version, items...): led by
// `mark`, a text that no field or slot name makes, so that it is told apart
// from the states earlier builds gave (a plain dict of fields, or
// (fields, slots)) whatever a user's slots are called.
py::tuple marked_state(const char* mark, long version, std::initializer_list<py::object> items);

// The items of `state` where it is led by `mark`; nothing where it is not (a
// state of an earlier build, read as such by the caller). One led by `mark`
// but of another version or another number of items is refused: ValueError
// "<Class> was saved by another build of varquel (state version N) and
// cannot be loaded by this one."
std::optional<py::tuple> marked_items(py::handle object, py::handle state, const char* mark,
                                      long version, std::size_t items);

}  // namespace routine
