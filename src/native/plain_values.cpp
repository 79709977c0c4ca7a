#include "plain_values.hpp"

#include <cmath>
#include <string>
#include <vector>

namespace plain {

namespace {

bool numeric_kind(py::handle dtype) {
    const std::string kind = py::str(dtype.attr("kind"));
    return kind == "b" || kind == "i" || kind == "u" || kind == "f";
}

// A pandas nullable integer, float or boolean dtype: an extension dtype of a
// numeric kind that names the numpy dtype of its values. (Sparse and
// categorical dtypes are extension dtypes too, but not of this sort.)
bool nullable_numeric(py::handle dtype) {
    py::object types = py::module_::import("pandas").attr("api").attr("types");
    if (!vq::truth(types.attr("is_extension_array_dtype")(dtype))) return false;
    if (py::isinstance(dtype, py::module_::import("pandas").attr("CategoricalDtype"))) return false;
    return numeric_kind(dtype) && py::hasattr(dtype, "numpy_dtype");
}

// The numbers of an object array of numbers and booleans, None and pd.NA
// read as NaN, as numpy would make them from the same Python values; null
// when an item is anything else (text, a date, a list) or when no item is a
// number at all.
py::object object_numbers(py::handle values) {
    py::object np = py::module_::import("numpy");
    py::object arr = np.attr("asarray")(values);
    if (vq::eq(arr.attr("ndim"), py::int_(0))) return py::object();
    py::object number = py::module_::import("numbers").attr("Number");
    py::object na = py::module_::import("pandas").attr("NA");
    py::list items(arr.attr("ravel")().attr("tolist")());
    bool any_number = false;
    const py::ssize_t n = py::len(items);
    for (py::ssize_t i = 0; i < n; ++i) {
        py::object item = items[i];
        if (py::isinstance<py::bool_>(item) || py::isinstance(item, number)) {
            any_number = true;
        } else if (item.is_none() || item.is(na)) {
            items[i] = py::float_(NAN);
        } else {
            return py::object();
        }
    }
    if (!any_number) return py::object();
    py::object out = np.attr("array")(items);
    // Decimals, complex numbers or integers beyond 64 bits stay objects
    if (!numeric_kind(out.attr("dtype"))) return py::object();
    return out.attr("reshape")(arr.attr("shape"));
}

// The plain array of `target`, or null when it is to be left as given.
py::object plain_array(py::handle target) {
    if (target.is_none() || !py::hasattr(target, "dtype")) return py::object();
    py::object np = py::module_::import("numpy");
    py::object dtype = target.attr("dtype");
    if (nullable_numeric(dtype)) {
        if (vq::truth(np.attr("any")(py::module_::import("pandas").attr("isna")(target)))) {
            return target.attr("to_numpy")(py::arg("dtype") = "float64",
                                           py::arg("na_value") = np.attr("nan"));
        }
        return target.attr("to_numpy")(py::arg("dtype") = dtype.attr("numpy_dtype"));
    }
    if (py::isinstance(dtype, py::module_::import("pandas").attr("CategoricalDtype"))) {
        if (!numeric_kind(dtype.attr("categories").attr("dtype"))) return py::object();
        // the categories' values, a missing one as NaN (boolean categories
        // with a missing value come out as objects)
        py::object arr = np.attr("asarray")(target);
        if (numeric_kind(arr.attr("dtype"))) return arr;
        return object_numbers(arr);
    }
    if (py::str(dtype.attr("kind")).cast<std::string>() == "O") return object_numbers(target);
    return py::object();
}

}  // namespace

py::object values(py::handle target) {
    py::object arr = plain_array(target);
    if (!arr) return py::reinterpret_borrow<py::object>(target);
    py::object pd = py::module_::import("pandas");
    if (py::isinstance(target, pd.attr("Series"))) {
        return pd.attr("Series")(arr, py::arg("index") = target.attr("index"),
                                 py::arg("name") = target.attr("name"));
    }
    return arr;
}

namespace {

bool numpy_bool(py::handle dtype) {
    return py::isinstance(dtype, py::module_::import("numpy").attr("dtype")) &&
           py::str(dtype.attr("kind")).cast<std::string>() == "b";
}

// `data` with its nullable numeric columns as plain values and, with
// `bool_as_int`, its bool columns as int64.
py::object converted(py::handle data, bool bool_as_int) {
    py::object original = py::reinterpret_borrow<py::object>(data);
    py::object pd = py::module_::import("pandas");
    if (!py::isinstance(data, pd.attr("DataFrame"))) return original;
    py::list dtypes(data.attr("dtypes"));
    std::vector<py::ssize_t> changed;
    for (py::ssize_t i = 0; i < py::len(dtypes); ++i) {
        if (nullable_numeric(dtypes[i]) || (bool_as_int && numpy_bool(dtypes[i]))) {
            changed.push_back(i);
        }
    }
    if (changed.empty()) return original;
    // by position: labels may repeat, and the copy keeps the caller's
    // column order, labels and row labels
    py::object copy = data.attr("copy")();
    py::object iloc = data.attr("iloc");
    py::object all_rows = py::slice(py::none(), py::none(), py::none());
    for (py::ssize_t i : changed) {
        py::object column = iloc[py::make_tuple(all_rows, py::int_(i))];
        py::object arr = plain_array(column);
        if (!arr) arr = column.attr("to_numpy")();
        if (bool_as_int && numpy_bool(arr.attr("dtype"))) arr = arr.attr("astype")("int64");
        copy.attr("isetitem")(i, arr);
    }
    return copy;
}

}  // namespace

py::object table(py::handle data) { return converted(data, false); }

py::object numeric_table(py::handle data) { return converted(data, true); }

bool holds_numbers(py::handle values) {
    if (values.is_none()) return false;
    py::object arr;
    if (!vq::guarded([&] { arr = py::module_::import("numpy").attr("asarray")(values); })) {
        return false;
    }
    return numeric_kind(arr.attr("dtype"));
}

py::str dtype_text(py::handle values) {
    py::str text("unknown");
    vq::guarded([&] {
        text = vq::str(py::module_::import("numpy").attr("asarray")(values).attr("dtype"));
    });
    return text;
}

void refuse_target(const char* function, const char* name, py::handle target,
                   const py::str& dtype) {
    const char* cannot = ", so the correlation of the features with the target cannot be computed";
    if (target.is_none()) {
        throw py::value_error(vq::format("{}: no target was given ({} is None){}", function, name,
                                         cannot)
                                  .cast<std::string>());
    }
    throw py::value_error(vq::format("{}: the target does not hold numbers (its values have the "
                                     "data type {}){}; encode its classes as numbers first",
                                     function, dtype, cannot)
                              .cast<std::string>());
}

}  // namespace plain
