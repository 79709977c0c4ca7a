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

}  // namespace routine
