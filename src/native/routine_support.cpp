#include "routine_support.hpp"

namespace routine {

py::object typing_threshold(py::handle detect_type) {
    py::object pieces = detect_type.attr("split")("-");
    py::object last = pieces[py::int_(-1)];
    return vq::builtin("int")(last);
}

}  // namespace routine
