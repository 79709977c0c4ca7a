#include "routine_support.hpp"

namespace routine {

py::list unpack(py::handle value, std::size_t n) {
    py::list items;
    py::iterator it = py::iter(value);
    for (; it != py::iterator::sentinel(); ++it) {
        if (items.size() == n) {
            throw py::value_error(vq::format("too many values to unpack (expected {})", n));
        }
        items.append(*it);
    }
    if (items.size() != n) {
        throw py::value_error(vq::format("not enough values to unpack (expected {}, got {})", n,
                                         items.size()));
    }
    return items;
}

py::object typing_threshold(py::handle detect_type) {
    py::object pieces = detect_type.attr("split")("-");
    py::object last = pieces[py::int_(-1)];
    return vq::builtin("int")(last);
}

}  // namespace routine
