// Helpers shared by the routine core and the report modules.
#pragma once

#include <vq.hpp>

#include <cstddef>

namespace routine {
namespace py = pybind11;


// int(detect_type.split("-")[-1]): the distinct-value limit of a typing mode
// such as "auto-2". Python's int() reads the piece, so "auto-10" gives 10 and
// a piece that is no whole number raises ValueError.
py::object typing_threshold(py::handle detect_type);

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

}  // namespace routine
