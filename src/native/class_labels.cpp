#include "class_labels.hpp"

#include <plain_values.hpp>

#include <string>

namespace labels {

namespace {

// How many labels the message lists; a continuous target has thousands.
constexpr Py_ssize_t SHOWN = 10;

// The distinct labels of `values` (flat): sorted when they can be compared,
// in order of appearance otherwise (text mixed with numbers), and missing
// values (NaN, None) last. `missing` tells how many of those there were.
py::list distinct(py::handle values, py::ssize_t& missing) {
    py::object pd = py::module_::import("pandas");
    py::list present, absent;
    for (py::handle label : pd.attr("unique")(values).attr("tolist")()) {
        (vq::truth(pd.attr("isna")(label)) ? absent : present).append(label);
    }
    try {
        present.attr("sort")();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_TypeError)) throw;
    }
    missing = py::len(absent);
    for (py::handle label : absent) present.append(label);
    return present;
}

bool zero_or_one(py::handle label) {
    return vq::eq(label, py::int_(0)) || vq::eq(label, py::int_(1));
}

}  // namespace

void require_zero_one(py::handle target, const char* who, const char* name) {
    if (target.is_none()) return;
    py::object values;
    try {
        // a nullable column's values as numbers, pd.NA as NaN: a missing
        // label is then named like any other
        values = plain::values(py::module_::import("numpy").attr("asarray")(target));
    } catch (py::error_already_set& e) {
        // not an array of labels: the measures say what is wrong with it
        if (!e.matches(PyExc_Exception)) throw;
        return;
    }
    if (vq::eq(values.attr("ndim"), py::int_(0))) return;
    py::ssize_t missing = 0;
    py::list found = distinct(values.attr("ravel")(), missing);
    // the missing labels come last and are no class (nor compared as one)
    bool all_zero_one = missing == 0;
    for (py::ssize_t i = 0; all_zero_one && i < py::len(found) - missing; ++i) {
        if (!zero_or_one(found[i])) all_zero_one = false;
    }
    if (all_zero_one) return;

    py::list shown;
    for (Py_ssize_t i = 0; i < py::len(found) && i < SHOWN; ++i) shown.append(found[i]);
    std::string listed = py::repr(shown).cast<std::string>();
    if (py::len(found) > SHOWN) {
        listed.insert(listed.size() - 1, ", ...");
        listed += vq::format(" ({} labels in all)", py::len(found)).cast<std::string>();
    }
    std::string example;
    if (py::len(found) == 2 && missing == 0) {
        example = vq::format(", for example with the mapping {{{!r}: 0, {!r}: 1}}, which makes "
                             "{!r} the positive class",
                             found[0], found[1], found[1])
                      .cast<std::string>();
    }
    throw py::value_error(std::string(who) + " needs a target whose classes are 0 and 1, 1 being "
                          "the positive class, but " + name + " holds the labels " + listed +
                          ". The classes must be 0 and 1: map them first" + example + ".");
}

}  // namespace labels
