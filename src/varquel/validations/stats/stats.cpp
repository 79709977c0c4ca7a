// Statistical measures, tests and data-quality checks.
//
// Every function is pure: it reads its arguments, returns new objects and
// never prints. Library calls go through the names bound in this module's
// namespace at call time; the pair sweeps of the cluster measures and the
// per-column bookkeeping of the checks run here over the array buffers.
#include <class_labels.hpp>
#include <plain_values.hpp>
#include <vq.hpp>

#include <pybind11/functional.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace py = pybind11;

namespace {

vq::Namespace ns;

py::object float_of(py::handle x) { return vq::builtin("float")(x); }

// ------------------------------------------------------ model-fit metrics

// Nullable columns and object columns of numbers and booleans are read as
// their plain values (a missing one as NaN, which the library names): as
// given, the library takes their labels for an unknown type of target.
py::object metric(const char* name, py::object predicted, py::object actual,
                  const py::kwargs& options = py::kwargs()) {
    // the library takes the true values first
    return ns("metrics").attr(name)(plain::values(actual), plain::values(predicted), **options);
}

py::object accuracy(py::object predicted, py::object actual) {
    return metric("accuracy_score", predicted, actual);
}
py::object precision(py::object predicted, py::object actual) {
    return metric("precision_score", predicted, actual);
}
py::object recall(py::object predicted, py::object actual) {
    return metric("recall_score", predicted, actual);
}
py::object f1_score(py::object predicted, py::object actual) {
    return metric("f1_score", predicted, actual);
}

// ------------------------------------------------ logit log-likelihoods

// The error of a feature table that holds no numbers (text, dates): as
// given, the product fails with whatever numpy makes of text times a weight.
[[noreturn]] void refuse_features(const char* who, const py::str& what) {
    throw py::value_error(vq::format("{}: data does not hold numbers ({}); the features must be "
                                     "the numbers the weights were fitted on, so encode the "
                                     "text columns first",
                                     who, what)
                              .cast<std::string>());
}

// Whether `dtype` is of an integer or float kind, or bool with `take_bool`:
// one of numpy's, or with `numpy_only` false also one of pandas' (nullable
// and sparse columns of numbers).
bool numeric_dtype(py::handle dtype, bool take_bool, bool numpy_only = true) {
    if (numpy_only && !py::isinstance(dtype, ns("np").attr("dtype"))) return false;
    const std::string kind = py::str(dtype.attr("kind"));
    return kind == "i" || kind == "u" || kind == "f" || (take_bool && kind == "b");
}

// Whether every column of a table holds numbers of numpy's own integer or
// float types, which numpy reads as one matrix of numbers by itself. pandas
// keeps the columns of one numpy type together in blocks (a table of floats
// is one block), whose types are a look at a few objects: listing the types
// of the columns (`dtypes`) builds a new series each time, which costs a
// third of a whole measure on a thousand rows. Where the blocks are not
// there to see (pandas keeping the columns otherwise), the columns' types
// are listed.
bool plain_number_columns(py::handle data) {
    py::object types;
    if (!vq::guarded([&] {
            py::list found;
            for (py::handle block : data.attr("_mgr").attr("blocks")) {
                found.append(block.attr("dtype"));
            }
            types = found;
        })) {
        types = data.attr("dtypes");
    }
    py::object float64 = ns("np").attr("dtype")("float64");
    for (py::handle dtype : types) {
        if (!dtype.is(float64) && !numeric_dtype(dtype, false)) return false;
    }
    return true;
}

// Whether `dtype` is numpy's dtype of objects.
bool object_dtype(py::handle dtype) {
    return py::isinstance(dtype, ns("np").attr("dtype")) &&
           std::string(py::str(dtype.attr("kind"))) == "O";
}

// The numbers of `n` objects, `stride` bytes apart from `base`, into `to`,
// read as `astype(float)` reads them: Python's and numpy's numbers,
// `Decimal`, `Fraction` and whatever else float() takes as a number, with
// None, pd.NA and NaN as NaN. Text (str, bytes and numpy's kinds of them) is
// no number, though float() would parse it, nor is anything float()
// refuses: false then. The common Python floats, ints and bools are read
// without a call.
bool read_object_floats(const char* base, py::ssize_t stride, py::ssize_t n, double* to) {
    py::object na_object = ns("pd").attr("NA");
    PyObject* na = na_object.ptr();
    for (py::ssize_t i = 0; i < n; ++i) {
        // read each pointer afresh: a number's __float__ may run any code
        PyObject* item = *reinterpret_cast<PyObject* const*>(base + i * stride);
        if (item == nullptr || item == Py_None || item == na) {
            to[i] = std::numeric_limits<double>::quiet_NaN();
        } else if (PyFloat_CheckExact(item)) {
            to[i] = PyFloat_AS_DOUBLE(item);
        } else if (PyBool_Check(item)) {
            to[i] = item == Py_True ? 1.0 : 0.0;
        } else if (PyUnicode_Check(item) || PyBytes_Check(item) || PyByteArray_Check(item)) {
            return false;
        } else {
            // ints beyond the doubles' range overflow, and are refused as
            // numpy keeps them as objects
            py::object held = py::reinterpret_borrow<py::object>(item);
            double value = 0.0;
            bool read = false;
            if (PyLong_CheckExact(item)) {
                value = PyLong_AsDouble(item);
                read = !(value == -1.0 && PyErr_Occurred());
            } else if (PyObject* number = PyNumber_Float(item)) {
                value = PyFloat_AS_DOUBLE(number);
                Py_DECREF(number);
                read = true;
            }
            if (!read) {
                if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
                PyErr_Clear();
                return false;
            }
            to[i] = value;
        }
    }
    return true;
}

// The numbers of an array of objects, as float64 of the same shape (see
// read_object_floats), or null when an item is no number.
py::object object_floats(py::handle values) {
    py::array items = ns("np").attr("asarray")(values, py::arg("order") = "C");
    py::array_t<double> out(std::vector<py::ssize_t>(items.shape(), items.shape() + items.ndim()));
    if (!read_object_floats(static_cast<const char*>(items.data()), items.itemsize(),
                            items.size(), out.mutable_data())) {
        return py::object();
    }
    return std::move(out);
}

// Columns of a table that sit together in one array: `at` are their
// positions in the table; `values` is a numpy array with a row per column
// (rows x table rows), or one column's extension array.
struct ColumnArray {
    std::vector<py::ssize_t> at;
    py::object values;
};

// The table's columns as the arrays they are kept in, without a copy:
// pandas' blocks, each a look at columns of one type (a table of floats is
// one block), or, where pandas keeps its columns otherwise, each column's
// own array.
std::vector<ColumnArray> column_arrays(py::handle data, py::ssize_t k, py::ssize_t n) {
    std::vector<ColumnArray> found;
    bool whole = vq::guarded([&] {
        py::ssize_t seen = 0;
        for (py::handle block : data.attr("_mgr").attr("blocks")) {
            py::array_t<py::ssize_t, py::array::forcecast> locs(
                block.attr("mgr_locs").attr("as_array"));
            ColumnArray part{{locs.data(), locs.data() + locs.size()}, block.attr("values")};
            seen += static_cast<py::ssize_t>(part.at.size());
            if (py::isinstance<py::array>(part.values)) {
                auto arr = py::reinterpret_borrow<py::array>(part.values);
                if (arr.ndim() != 2 || arr.shape(0) != static_cast<py::ssize_t>(part.at.size()) ||
                    arr.shape(1) != n) {
                    found.clear();
                    return;
                }
            } else if (part.at.size() != 1) {
                found.clear();
                return;
            }
            found.push_back(std::move(part));
        }
        if (seen != k) found.clear();
    });
    if (whole && !found.empty()) return found;
    found.clear();
    py::object iloc = data.attr("iloc");
    py::object all_rows = py::slice(py::none(), py::none(), py::none());
    for (py::ssize_t i = 0; i < k; ++i) {
        py::object column = iloc[py::make_tuple(all_rows, py::int_(i))];
        py::object values = py::isinstance(column.attr("dtype"), ns("np").attr("dtype"))
                                ? column.attr("to_numpy")().attr("reshape")(1, n)
                                : column.attr("array");
        found.push_back({{i}, std::move(values)});
    }
    return found;
}

// Each row of `values` (one per column) into row `at[r]` of `out`, a
// C-ordered float64 array with a row per column of the table.
template <typename T>
void copy_rows(const py::array& values, const std::vector<py::ssize_t>& at, double* out,
               py::ssize_t n) {
    const char* base = static_cast<const char*>(values.data());
    const py::ssize_t down = values.strides(0), across = values.strides(1);
    py::gil_scoped_release unlocked;
    for (size_t r = 0; r < at.size(); ++r) {
        const char* from = base + static_cast<py::ssize_t>(r) * down;
        double* to = out + at[r] * n;
        for (py::ssize_t j = 0; j < n; ++j) {
            T value;
            std::memcpy(&value, from + j * across, sizeof(T));
            to[j] = static_cast<double>(value);
        }
    }
}

// The numbers of a numpy array of numbers (or bools) into `out` as
// copy_rows does; false for a type it does not know (numpy casts those).
bool copy_numbers(const py::array& values, const std::vector<py::ssize_t>& at, double* out,
                  py::ssize_t n) {
    py::dtype dtype = values.dtype();
    if (!vq::truth(dtype.attr("isnative"))) return false;
    const char kind = dtype.kind();
    const py::ssize_t size = dtype.itemsize();
    if (kind == 'f' && size == 8) {
        copy_rows<double>(values, at, out, n);
    } else if (kind == 'f' && size == 4) {
        copy_rows<float>(values, at, out, n);
    } else if (kind == 'b' && size == 1) {
        copy_rows<bool>(values, at, out, n);
    } else if (kind == 'i' && size == 8) {
        copy_rows<std::int64_t>(values, at, out, n);
    } else if (kind == 'i' && size == 4) {
        copy_rows<std::int32_t>(values, at, out, n);
    } else if (kind == 'i' && size == 2) {
        copy_rows<std::int16_t>(values, at, out, n);
    } else if (kind == 'i' && size == 1) {
        copy_rows<std::int8_t>(values, at, out, n);
    } else if (kind == 'u' && size == 8) {
        copy_rows<std::uint64_t>(values, at, out, n);
    } else if (kind == 'u' && size == 4) {
        copy_rows<std::uint32_t>(values, at, out, n);
    } else if (kind == 'u' && size == 2) {
        copy_rows<std::uint16_t>(values, at, out, n);
    } else if (kind == 'u' && size == 1) {
        copy_rows<std::uint8_t>(values, at, out, n);
    } else {
        return false;
    }
    return true;
}

// The feature table as the product reads it:
// - a table numpy reads as numbers by itself (float64 and int64 columns,
//   say) is taken as numpy reads it, a float64 table without a copy, and no
//   column's values are looked at; a table of numbers of any kind, pandas'
//   nullable ones among them, as pandas gives it in float64;
// - beside other columns, bool columns, pandas' nullable columns and object
//   columns of numbers make numpy read the table as objects, which its
//   ufuncs do not take: such a table is read as float64 (bool as 0 and 1, a
//   missing value as NaN) into one matrix, each column straight from the
//   array pandas keeps it in (neither the table nor its objects are copied:
//   an array of objects in between would cost ten times the time and memory
//   of the table, a copy of the number columns as much again): numbers
//   here, object columns as their numbers (`read_object_floats`), nullable
//   ones as pandas gives them in float64 and categorical ones through the
//   column reader; the first column, in column order, that does not hold
//   numbers is refused;
// - an array of objects is read as its numbers, and text is refused.
py::object feature_matrix(py::object data, const char* who) {
    py::object np = ns("np");
    if (!py::isinstance(data, ns("pd").attr("DataFrame"))) {
        if (!py::isinstance(data, np.attr("ndarray")) || numeric_dtype(data.attr("dtype"), true)) {
            return data;
        }
        py::object read = object_dtype(data.attr("dtype")) ? object_floats(data) : py::object();
        if (!read) {
            refuse_features(who,
                            vq::format("its values have the data type {}", data.attr("dtype")));
        }
        return read;
    }
    if (plain_number_columns(data)) return data.attr("to_numpy")();
    auto of_numbers = [](py::handle dtype) { return numeric_dtype(dtype, true, false); };
    py::list dtypes(data.attr("dtypes"));
    if (std::all_of(dtypes.begin(), dtypes.end(), of_numbers)) {
        return data.attr("to_numpy")(py::arg("dtype") = "float64",
                                     py::arg("na_value") = np.attr("nan"));
    }
    const py::ssize_t k = py::len(dtypes);
    const py::ssize_t n = py::len(data.attr("index"));
    // a row per column, so that each column is filled in one run; its
    // transpose is the table's shape, as pandas gives a table in float64
    py::array_t<double> filled(std::vector<py::ssize_t>{k, n});
    double* out = filled.mutable_data();
    std::vector<ColumnArray> arrays = column_arrays(data, k, n);
    // the columns that may not hold numbers first, so that nothing else is
    // read for a table that is refused
    std::stable_partition(arrays.begin(), arrays.end(), [](const ColumnArray& part) {
        return !py::isinstance<py::array>(part.values) ||
               !numeric_dtype(part.values.attr("dtype"), true);
    });
    py::ssize_t refused = k;  // the first column that holds no numbers
    py::object refused_type;
    auto refuse_at = [&](py::ssize_t at, py::object dtype) {
        if (at < refused) refused = at, refused_type = std::move(dtype);
    };
    for (const ColumnArray& part : arrays) {
        if (py::isinstance<py::array>(part.values)) {
            auto values = py::reinterpret_borrow<py::array>(part.values);
            const char kind = values.dtype().kind();
            if (kind == 'O') {
                const char* base = static_cast<const char*>(values.data());
                for (size_t r = 0; r < part.at.size(); ++r) {
                    if (part.at[r] > refused) continue;
                    if (!read_object_floats(base + static_cast<py::ssize_t>(r) * values.strides(0),
                                            values.strides(1), n, out + part.at[r] * n)) {
                        refuse_at(part.at[r], values.attr("dtype"));
                    }
                }
            } else if (!numeric_dtype(values.attr("dtype"), true)) {
                refuse_at(*std::min_element(part.at.begin(), part.at.end()),
                          values.attr("dtype"));
            } else if (refused == k && !copy_numbers(values, part.at, out, n)) {
                for (size_t r = 0; r < part.at.size(); ++r) {
                    filled[py::int_(part.at[r])] = values[py::int_(r)];
                }
            }
            continue;
        }
        // one column in one of pandas' own types
        const py::ssize_t at = part.at[0];
        if (at > refused) continue;
        py::object column;
        if (of_numbers(part.values.attr("dtype"))) {
            column = part.values.attr("to_numpy")(py::arg("dtype") = "float64",
                                                  py::arg("na_value") = np.attr("nan"));
        } else {
            py::object values = plain::values(part.values);
            if (!of_numbers(values.attr("dtype"))) {
                refuse_at(at, values.attr("dtype"));
                continue;
            }
            column = values;
        }
        filled[py::int_(at)] = column;
    }
    if (refused < k) {
        refuse_features(who, vq::format("its column {!r} has the data type {}",
                                        data.attr("columns")[py::int_(refused)], refused_type));
    }
    return filled.attr("T");
}

py::object full_log_likelihood(py::object w, py::object data, py::object y) {
    py::object np = ns("np");
    y = plain::in_table_order(y, data, "full_log_likelihood", "y", "data");
    py::object n = data.attr("shape")[py::int_(0)];
    py::object score =
        np.attr("dot")(feature_matrix(data, "full_log_likelihood"), w).attr("reshape")(1, n);
    // A target handed in as a column (n x 1) would broadcast against the
    // 1 x n scores into an n x n product; read it as the flat vector it is.
    py::object target = np.attr("asarray")(plain::values(y));
    if (vq::eq(target.attr("ndim"), py::int_(2)) &&
        vq::eq(target.attr("shape")[py::int_(1)], py::int_(1))) {
        target = target.attr("reshape")(-1);
    }
    // ln(1 + e^s) without forming e^s, which overflows past s = 709 (a
    // separating fit) and would make the log-likelihood -inf; and each row's
    // y s - ln(1 + e^s) taken before the sum, as the two sums apart reach
    // inf - inf (NaN) once the scores near the largest double
    py::object rows = target * score - np.attr("logaddexp")(py::int_(0), score);
    return np.attr("sum")(rows);
}

// The best intercept-only model predicts the share of 1s for every row, so
// its log-likelihood has a closed form and nothing is refitted. `w` is not
// needed; it stays a parameter so callers keep one signature for both.
// A target with a single class gives 0 * ln(0), NaN: no pseudo R square
// exists there.
py::object null_log_likelihood(py::object w, py::object data, py::object y) {
    (void)w;
    py::object np = ns("np");
    py::object n = data.attr("shape")[py::int_(0)];
    py::object target = np.attr("asarray")(plain::values(y)).attr("reshape")(-1);
    py::object share = np.attr("mean")(vq::compare(target, py::int_(1), Py_EQ));
    py::int_ one(1);
    py::object ones = share * np.attr("log")(share);
    py::object zeros = (one - share) * np.attr("log")(one - share);
    return n * (ones + zeros);
}

// Both pseudo R squares are Bernoulli likelihoods of the classes 0 and 1:
// with other labels (1 and 2, -1 and 1) the sums still run, and give values
// far outside the measures' range, so other labels are refused.
py::object zero_one_target(py::object actual, const char* who) {
    labels::require_zero_one(actual, who, "actual");
    return plain::values(actual);
}

py::object r_square_cox_snell(py::object w, py::object data, py::object actual) {
    actual = zero_one_target(
        plain::in_table_order(actual, data, "r_square_cox_snell", "actual", "data"),
        "r_square_cox_snell");
    // read once, for both log-likelihoods
    data = feature_matrix(data, "r_square_cox_snell");
    py::object np = ns("np");
    py::object N = data.attr("shape")[py::int_(0)];
    py::object null_ll = ns("null_log_likelihood")(w, data, actual);
    py::object full_ll = ns("full_log_likelihood")(w, data, actual);
    return py::float_(1.0) - np.attr("exp")(py::int_(2) * (null_ll - full_ll) / N);
}

py::object r_square_mcfadden(py::object w, py::object data, py::object actual) {
    actual = zero_one_target(
        plain::in_table_order(actual, data, "r_square_mcfadden", "actual", "data"),
        "r_square_mcfadden");
    data = feature_matrix(data, "r_square_mcfadden");
    py::object full_ll = ns("full_log_likelihood")(w, data, actual);
    py::object null_ll = ns("null_log_likelihood")(w, data, actual);
    return py::float_(1.0) - full_ll / null_ll;
}

// ------------------------------------------------------------- F-test

py::object f_test(py::object sample1, py::object sample2) {
    py::object np = ns("np");
    py::object x = np.attr("array")(plain::values(sample1));
    py::object y = np.attr("array")(plain::values(sample2));
    py::object f = np.attr("var")(x, py::arg("ddof") = 1) / np.attr("var")(y, py::arg("ddof") = 1);
    py::object dfn = py::object(x.attr("size")) - py::int_(1);
    py::object dfd = py::object(y.attr("size")) - py::int_(1);
    // the upper tail itself: 1 - cdf loses every p-value below about 1e-16
    py::object p = ns("scipy").attr("stats").attr("f").attr("sf")(f, dfn, dfd);
    return py::make_tuple(f, p);
}

// --------------------------------------------------- regression metrics

py::object log_loss(py::object predicted, py::object actual) {
    return metric("log_loss", predicted, actual);
}
py::object r_square(py::object predicted, py::object actual) {
    return metric("r2_score", predicted, actual);
}

// Whether N - p - 1, the degrees of freedom the correction divides by, is a
// number at or below 0. Anything else (an array, NaN) is left to the
// arithmetic as it is.
bool no_degrees_of_freedom(py::handle free) {
    if (!py::isinstance(free, py::module_::import("numbers").attr("Real"))) return false;
    int at_most_zero = PyObject_RichCompareBool(free.ptr(), py::int_(0).ptr(), Py_LE);
    if (at_most_zero < 0) throw py::error_already_set();
    return at_most_zero == 1;
}

// With no more rows than features + 1 the correction divides by zero (inf)
// or by a negative count, which turns the value past 1 or flips it: the
// measure is not defined there, and is NaN, with no warning.
// A negative number of features would only enlarge the divisor and give an
// ordinary-looking value, so it is refused by name.
py::object r_square_adjusted(py::object predicted, py::object actual, py::object p) {
    // a 0-d array (np.array(13), what a shape read through numpy can give) is its number
    if (py::isinstance(p, ns("np").attr("ndarray")) && vq::eq(p.attr("ndim"), py::int_(0))) {
        p = p.attr("item")();
    }
    if (py::isinstance(p, py::module_::import("numbers").attr("Real")) &&
        vq::truth(vq::compare(p, py::int_(0), Py_LT))) {
        throw py::value_error(vq::format("r_square_adjusted: p, the number of features, must not "
                                         "be negative, but is {!r}",
                                         p)
                                  .cast<std::string>());
    }
    py::object r2 = ns("r_square")(predicted, actual);
    py::object N = py::int_(py::len(predicted));
    py::int_ one(1);
    py::object free = (N - p) - one;
    if (no_degrees_of_freedom(free)) return py::float_(std::numeric_limits<double>::quiet_NaN());
    return one - (one - r2) * (N - one) / free;
}

py::object mse(py::object predicted, py::object actual) {
    return metric("mean_squared_error", predicted, actual);
}
py::object mae(py::object predicted, py::object actual) {
    return metric("mean_absolute_error", predicted, actual);
}
py::object rmse(py::object predicted, py::object actual) {
    py::kwargs root;
    root["squared"] = false;
    return metric("mean_squared_error", predicted, actual, root);
}

// ------------------------------------------------------ cluster distances

// Cluster codes as used for indexing: integer values, negative ones counted
// from the end as numpy indexing does, anything else an IndexError.
struct Codes {
    std::vector<int64_t> raw;   // the values as given
    std::vector<int64_t> index; // the same values as positions 0..k-1
    int64_t k = 0;
};

[[noreturn]] void index_error(const std::string& msg) {
    PyErr_SetString(PyExc_IndexError, msg.c_str());
    throw py::error_already_set();
}

Codes read_codes(py::handle labels) {
    py::object arr = ns("np").attr("asarray")(labels);
    std::string kind = py::str(arr.attr("dtype").attr("kind"));
    if (kind != "i" && kind != "u" && kind != "b") {
        index_error("only integers, slices (`:`), ellipsis (`...`), numpy.newaxis (`None`) and "
                    "integer or boolean arrays are valid indices");
    }
    // One label per point: a single column reads as the vector it holds, a
    // wider table has no one label per point (Python's comparison of two of
    // its rows would be ambiguous).
    const py::ssize_t ndim = arr.attr("ndim").cast<py::ssize_t>();
    if (ndim > 2 || (ndim == 2 && arr.attr("shape")[py::int_(1)].cast<py::ssize_t>() != 1)) {
        throw py::value_error(
            vq::format("labels must hold one label per point, got an array of shape {}",
                       arr.attr("shape")));
    }
    auto a = py::array_t<int64_t, py::array::c_style | py::array::forcecast>(
        arr.attr("reshape")(-1));
    Codes c;
    c.raw.assign(a.data(), a.data() + a.size());
    std::vector<int64_t> sorted(c.raw);
    std::sort(sorted.begin(), sorted.end());
    c.k = std::unique(sorted.begin(), sorted.end()) - sorted.begin();
    c.index.resize(c.raw.size());
    for (size_t i = 0; i < c.raw.size(); ++i) {
        int64_t v = c.raw[i];
        int64_t pos = v < 0 ? v + c.k : v;
        if (pos < 0 || pos >= c.k) {
            index_error(vq::format("index {} is out of bounds for axis 0 with size {}", v, c.k));
        }
        c.index[i] = pos;
    }
    return c;
}

struct Matrix {
    py::array_t<double, py::array::c_style | py::array::forcecast> arr;
    const double* data = nullptr;
    py::ssize_t cols = 0;
};

// The distances as a float64 matrix, row by row.
Matrix as_matrix(py::handle distances) {
    Matrix m{vq::as_double_array(distances)};
    const py::ssize_t ndim = m.arr.ndim();
    if (ndim < 2) {
        index_error(vq::format(
            "too many indices for array: array is {}-dimensional, but 2 were indexed", ndim));
    }
    if (ndim > 2) {
        throw py::value_error(vq::format(
            "distances must be a matrix of point distances, got an array of shape {}",
            m.arr.attr("shape")));
    }
    m.data = m.arr.data();
    m.cols = m.arr.shape(1);
    return m;
}

// The sweeps read the entries (i, j) with i < j < n, so rows 0..n-2 and
// columns 0..n-1 must exist.
void check_covers(const Matrix& m, size_t n) {
    if (n > 1 && (m.arr.shape(0) < static_cast<py::ssize_t>(n - 1) ||
                  m.arr.shape(1) < static_cast<py::ssize_t>(n))) {
        index_error(vq::format("distance matrix of shape {} is smaller than the {} labels need",
                               m.arr.attr("shape"), n));
    }
}

Matrix read_distances(py::handle distances, size_t n) {
    Matrix m = as_matrix(distances);
    check_covers(m, n);
    return m;
}

py::object _inter_cluster_distances(py::object labels, py::object distances, py::object method) {
    py::object methods = ns("CLUSTER_DISTANCE_METHODS");
    if (!vq::contains(methods, method)) {
        throw py::value_error(vq::format("method must be one of {}", methods));
    }
    if (vq::eq(method, py::str("nearest"))) {
        return ns("_cluster_distances_by_points")(labels, distances);
    }
    if (vq::eq(method, py::str("farthest"))) {
        return ns("_cluster_distances_by_points")(labels, distances, py::arg("farthest") = true);
    }
    return py::none();
}

// Positions of every cluster, ascending. The sweeps below visit, for each
// point, only the later points of one cluster at a time: the same pairs in
// the same order as a plain i < j sweep, without testing every pair's labels.
// Used when the codes are already positions 0..k-1, as the label encoder
// produces them; other codes take the plain sweep.
using Groups = std::vector<std::vector<size_t>>;

bool members_of(const Codes& c, Groups& groups) {
    for (size_t i = 0; i < c.raw.size(); ++i) {
        if (c.raw[i] != c.index[i]) return false;
    }
    groups.assign(c.k, {});
    for (size_t i = 0; i < c.index.size(); ++i) groups[c.index[i]].push_back(i);
    return true;
}

// The running value after seeing v: a strict comparison, so NaN is never
// taken and a tie keeps what is held.
template <bool Largest>
inline double pick(double v, double acc) {
    return Largest ? (v > acc ? v : acc) : (v < acc ? v : acc);
}

// Smallest (largest) of row[p] over the positions, folded into `start`;
// four running values keep the loop from waiting on itself.
template <bool Largest>
double extreme_over(const double* row, const size_t* p, const size_t* end, double start) {
    double a0 = start, a1 = start, a2 = start, a3 = start;
    for (; p + 4 <= end; p += 4) {
        a0 = pick<Largest>(row[p[0]], a0);
        a1 = pick<Largest>(row[p[1]], a1);
        a2 = pick<Largest>(row[p[2]], a2);
        a3 = pick<Largest>(row[p[3]], a3);
    }
    for (; p < end; ++p) a0 = pick<Largest>(row[*p], a0);
    return pick<Largest>(pick<Largest>(a0, a1), pick<Largest>(a2, a3));
}

// Smallest and largest in one reading, each exactly as extreme_over gives it.
void extremes_over(const double* row, const size_t* p, const size_t* end, double& lo, double& hi) {
    double l0 = lo, l1 = lo, l2 = lo, l3 = lo, h0 = hi, h1 = hi, h2 = hi, h3 = hi;
    for (; p + 4 <= end; p += 4) {
        const double v0 = row[p[0]], v1 = row[p[1]], v2 = row[p[2]], v3 = row[p[3]];
        l0 = pick<false>(v0, l0);
        h0 = pick<true>(v0, h0);
        l1 = pick<false>(v1, l1);
        h1 = pick<true>(v1, h1);
        l2 = pick<false>(v2, l2);
        h2 = pick<true>(v2, h2);
        l3 = pick<false>(v3, l3);
        h3 = pick<true>(v3, h3);
    }
    for (; p < end; ++p) {
        l0 = pick<false>(row[*p], l0);
        h0 = pick<true>(row[*p], h0);
    }
    lo = pick<false>(pick<false>(l0, l1), pick<false>(l2, l3));
    hi = pick<true>(pick<true>(h0, h1), pick<true>(h2, h3));
}

// What one sweep over the pairs i < j gathers. Across clusters, entry a * k + b
// covers the pairs whose earlier point is in cluster a and later point in b.
// Within a cluster, the sum runs in pair order, as the mean diameter adds.
enum Gather : unsigned { NEAREST = 1, FARTHEST = 2, TOTAL = 4, WIDEST = 8 };

struct PairSweep {
    std::vector<double> nearest;   // k x k, from +inf
    std::vector<double> farthest;  // k x k, from -inf
    std::vector<double> total;     // k, from 0
    std::vector<double> widest;    // k, from 0
};

template <unsigned What>
void sweep_pairs(const Codes& c, const Matrix& d, const Groups& groups, PairSweep& s) {
    const size_t n = c.index.size();
    const size_t k = static_cast<size_t>(c.k);
    std::vector<size_t> seen(k, 0);  // members of each cluster at positions up to i
    for (size_t i = 0; i + 1 < n; ++i) {
        const size_t a = static_cast<size_t>(c.index[i]);
        ++seen[a];
        const double* row = d.data + i * d.cols;
        if constexpr ((What & (TOTAL | WIDEST)) != 0) {
            const size_t* p = groups[a].data() + seen[a];
            const size_t* end = groups[a].data() + groups[a].size();
            if constexpr ((What & TOTAL) != 0) {
                double sum = s.total[a];
                for (const size_t* q = p; q < end; ++q) sum += row[*q];
                s.total[a] = sum;
            }
            if constexpr ((What & WIDEST) != 0) {
                s.widest[a] = extreme_over<true>(row, p, end, s.widest[a]);
            }
        }
        if constexpr ((What & (NEAREST | FARTHEST)) != 0) {
            for (size_t b = 0; b < k; ++b) {
                const size_t* p = groups[b].data() + seen[b];
                const size_t* end = groups[b].data() + groups[b].size();
                if (b == a || p == end) continue;
                const size_t at = a * k + b;
                if constexpr ((What & NEAREST) != 0 && (What & FARTHEST) != 0) {
                    extremes_over(row, p, end, s.nearest[at], s.farthest[at]);
                } else if constexpr ((What & NEAREST) != 0) {
                    s.nearest[at] = extreme_over<false>(row, p, end, s.nearest[at]);
                } else {
                    s.farthest[at] = extreme_over<true>(row, p, end, s.farthest[at]);
                }
            }
        }
    }
}

// Only the sweep itself may run without the GIL: it touches no Python
// object, and `release` is given only when no one else can reach the
// matrix's buffer (it could otherwise be resized or freed under the sweep).
template <unsigned What>
PairSweep sweep(const Codes& c, const Matrix& d, const Groups& groups, bool release = false) {
    const double inf = std::numeric_limits<double>::infinity();
    const size_t k = static_cast<size_t>(c.k);
    PairSweep s;
    if ((What & NEAREST) != 0) s.nearest.assign(k * k, inf);
    if ((What & FARTHEST) != 0) s.farthest.assign(k * k, -inf);
    if ((What & TOTAL) != 0) s.total.assign(k, 0.0);
    if ((What & WIDEST) != 0) s.widest.assign(k, 0.0);
    if (release) {
        py::gil_scoped_release unlocked;
        sweep_pairs<What>(c, d, groups, s);
    } else {
        sweep_pairs<What>(c, d, groups, s);
    }
    return s;
}

// Calls visit(a, b, d) for every pair i < j of differently labelled points,
// in the literal order.
template <class Visit>
void each_pair_across(const Codes& c, const Matrix& d, Visit visit) {
    const size_t n = c.index.size();
    for (size_t i = 0; i + 1 < n; ++i) {
        const double* row = d.data + i * d.cols;
        for (size_t j = i; j < n; ++j) {
            if (c.raw[i] != c.raw[j]) visit(c.index[i], c.index[j], row[j]);
        }
    }
}

// The literal sweep, for codes that are not plain positions.
py::object plain_cluster_distances(const Codes& c, const Matrix& d, bool far) {
    const int64_t k = c.k;
    py::array_t<double> out({k, k});
    double* m = out.mutable_data();
    if (!far) {
        std::fill(m, m + k * k, std::numeric_limits<double>::infinity());
        for (int64_t a = 0; a < k; ++a) m[a * k + a] = 0.0;
        each_pair_across(c, d, [&](int64_t a, int64_t b, double v) {
            if (v < m[a * k + b]) m[a * k + b] = m[b * k + a] = v;
        });
        return std::move(out);
    }
    std::fill(m, m + k * k, 0.0);
    each_pair_across(c, d, [&](int64_t a, int64_t b, double v) {
        if (v > m[a * k + b]) m[a * k + b] = m[b * k + a] = v;  // never true for NaN
    });
    return std::move(out);
}

// The nearest-mode matrix from a sweep: the smaller of the two directions.
py::object nearest_matrix(const PairSweep& s, int64_t k) {
    py::array_t<double> out({k, k});
    double* m = out.mutable_data();
    for (int64_t a = 0; a < k; ++a) {
        for (int64_t b = 0; b < k; ++b) {
            const double x = s.nearest[a * k + b], y = s.nearest[b * k + a];
            m[a * k + b] = a == b ? 0.0 : (y < x ? y : x);
        }
    }
    return std::move(out);
}

// The farthest-mode matrix from a sweep: the larger of the two directions,
// kept as it is, and 0 where no distance exceeds 0, as the entry starts at 0.
py::object farthest_matrix(const PairSweep& s, int64_t k) {
    py::array_t<double> out({k, k});
    double* m = out.mutable_data();
    for (int64_t a = 0; a < k; ++a) {
        for (int64_t b = 0; b < k; ++b) {
            const double x = s.farthest[a * k + b], y = s.farthest[b * k + a];
            const double top = y > x ? y : x;
            m[a * k + b] = (a == b || !(top > 0)) ? 0.0 : top;
        }
    }
    return std::move(out);
}

py::object _cluster_distances_by_points(py::object labels, py::object distances,
                                        py::object farthest) {
    Codes c = read_codes(labels);
    Matrix d = read_distances(distances, c.index.size());
    const bool far = vq::truth(farthest);
    Groups groups;
    if (!members_of(c, groups)) return plain_cluster_distances(c, d, far);
    if (far) return farthest_matrix(sweep<FARTHEST>(c, d, groups), c.k);
    return nearest_matrix(sweep<NEAREST>(c, d, groups), c.k);
}

// The within-cluster part of the literal sweep, for codes that are not
// plain positions.
PairSweep plain_within(const Codes& c, const Matrix& d) {
    const size_t n = c.index.size();
    PairSweep s;
    s.total.assign(c.k, 0.0);
    s.widest.assign(c.k, 0.0);
    for (size_t i = 0; i + 1 < n; ++i) {
        const double* row = d.data + i * d.cols;
        for (size_t j = i + 1; j < n; ++j) {
            if (c.raw[i] != c.raw[j]) continue;
            const int64_t a = c.index[i];
            const double v = row[j];
            s.total[a] += v;
            if (v > s.widest[a]) s.widest[a] = v;
        }
    }
    return s;
}

// The diameters from a sweep: the mean of the within-cluster pair distances
// (their sum over the m (m - 1) / 2 pairs of a cluster of m points), or the
// widest distances.
py::object diameters(const PairSweep& s, const Codes& c, bool mean, bool farthest) {
    py::array_t<double> out(c.k);
    double* diam = out.mutable_data();
    std::fill(diam, diam + c.k, 0.0);
    if (mean) {
        // the size counts the labels equal to the code itself
        std::vector<int64_t> size(c.k, 0);
        for (int64_t v : c.raw) {
            if (v >= 0 && v < c.k) ++size[v];
        }
        for (int64_t code = 0; code < c.k; ++code) {
            const double m = static_cast<double>(size[code]);
            const double pairs = m * (m - 1.0) / 2.0;
            // a cluster without pairs keeps its sum (0 for a single point)
            diam[code] = pairs > 0 ? s.total[code] / pairs : s.total[code];
        }
    } else if (farthest) {
        std::copy(s.widest.begin(), s.widest.end(), diam);
    }
    return std::move(out);
}

py::object _diameter(py::object labels, py::object distances, py::object method) {
    py::object methods = ns("DIAMETER_METHODS");
    if (!vq::contains(methods, method)) {
        throw py::value_error(vq::format("method must be one of {}", methods));
    }
    Codes c = read_codes(labels);
    Matrix d = read_distances(distances, c.index.size());
    const bool mean = vq::eq(method, py::str("mean_cluster"));
    const bool farthest = vq::eq(method, py::str("farthest"));
    Groups groups;
    if (!members_of(c, groups)) return diameters(plain_within(c, d), c, mean, farthest);
    if (mean) return diameters(sweep<TOTAL>(c, d, groups), c, mean, farthest);
    if (farthest) return diameters(sweep<WIDEST>(c, d, groups), c, mean, farthest);
    return diameters(PairSweep{}, c, mean, farthest);
}

// Position of the value Python's min() (or max()) would return when walking
// `values` in order and keeping an item only when it compares strictly
// smaller (greater), among the positions `keep` accepts; -1 when nothing
// qualifies.
template <class T, class Keep>
py::ssize_t builtin_extreme(const T* values, py::ssize_t size, bool smallest, Keep keep) {
    py::ssize_t best = -1;
    for (py::ssize_t i = 0; i < size; ++i) {
        if (!keep(i)) continue;
        if (best < 0 || (smallest ? values[i] < values[best] : values[i] > values[best])) best = i;
    }
    return best;
}

py::object encode_labels(py::handle labels) {
    py::object encoder = ns("LabelEncoder")();
    return encoder.attr("fit")(labels).attr("transform")(labels);
}

// min() over the off-diagonal entries of a cluster distance matrix, row by
// row: a zero between two clusters is a distance like any other, and only
// the diagonal (a cluster to itself) is left out.
py::object smallest_between(py::object cluster_distances) {
    py::object ic = ns("np").attr("asarray")(cluster_distances);
    py::object flat_ic = ic.attr("reshape")(-1);
    // a matrix that is not two-dimensional has no diagonal to leave out
    py::ssize_t cols = 0;
    if (ic.attr("ndim").cast<py::ssize_t>() == 2) {
        cols = ic.attr("shape")[py::int_(1)].cast<py::ssize_t>();
    }
    auto off_diagonal = [cols](py::ssize_t p) { return cols == 0 || p / cols != p % cols; };
    py::ssize_t at;
    if (std::string(py::str(ic.attr("dtype").attr("kind"))) == "f") {
        auto v = vq::as_double_array(flat_ic);
        at = builtin_extreme(v.data(), v.size(), true, off_diagonal);
    } else {
        auto v = py::array_t<int64_t, py::array::c_style | py::array::forcecast>(flat_ic);
        at = builtin_extreme(v.data(), v.size(), true, off_diagonal);
    }
    if (at < 0) throw py::value_error("min() arg is an empty sequence");
    return flat_ic[py::int_(at)];
}

// max() over the diameters.
py::object largest_diameter(py::object diameters) {
    py::object flat_d = ns("np").attr("asarray")(diameters).attr("reshape")(-1);
    auto dv = vq::as_double_array(flat_d);
    auto every = [](py::ssize_t) { return true; };
    py::ssize_t top = builtin_extreme(dv.data(), dv.size(), false, every);
    if (top < 0) throw py::value_error("max() arg is an empty sequence");
    return flat_d[py::int_(top)];
}

py::object _dunn(py::object labels, py::object distances, py::object diameter_method,
                 py::object cdist_method) {
    py::object codes = encode_labels(labels);
    py::object min_distance =
        smallest_between(ns("_inter_cluster_distances")(codes, distances, cdist_method));
    py::object max_diameter = largest_diameter(ns("_diameter")(codes, distances, diameter_method));
    return min_distance / max_diameter;
}

// Whether the module binds `name` to the function made from `fn` (and not a
// rebinding or a patch), read without raising.
template <class F>
bool binds_own(const char* name, F* fn) {
    PyObject* bound = PyDict_GetItemString(ns.dict().ptr(), name);
    if (bound == nullptr) return false;
    try {
        // a function made from a plain C++ function converts back to it
        auto f = py::reinterpret_borrow<py::object>(bound).cast<std::function<F>>();
        F* const* target = f.template target<F*>();
        return target != nullptr && *target == fn;
    } catch (py::cast_error&) {
        return false;
    }
}

// The fused evaluation of dunn_index applies while every name _dunn reaches
// is the module's own: a rebinding still sees its calls on the per-call path.
bool dunn_helpers_are_own() {
    if (!binds_own("_dunn", &_dunn) ||
        !binds_own("_inter_cluster_distances", &_inter_cluster_distances) ||
        !binds_own("_cluster_distances_by_points", &_cluster_distances_by_points) ||
        !binds_own("_diameter", &_diameter)) {
        return false;
    }
    PyObject* encoder = PyDict_GetItemString(ns.dict().ptr(), "LabelEncoder");
    return encoder != nullptr &&
           encoder == vq::import_from("sklearn.preprocessing", "LabelEncoder").ptr();
}

bool is_text(py::handle obj, const char* text) {
    return PyUnicode_CheckExact(obj.ptr()) &&
           PyUnicode_CompareWithASCIIString(obj.ptr(), text) == 0;
}

// One labelling of the fused evaluation: encoded once, swept once for all
// four variants, at its first use, so every error comes where the per-call
// path raises it.
struct Labelling {
    py::object labels;
    bool swept = false;
    bool plain = false;  // codes that are not positions 0..k-1: per call
    Codes codes;
    PairSweep pairs;
};

// The eight _dunn values of dunn_index from one sweep per labelling: the
// same pairs and the same order of summation as the per-call path, so the
// values are equal to the bit.
class FusedDunn {
public:
    explicit FusedDunn(py::object distances) : distances_(std::move(distances)) {}

    py::object value(Labelling& l, py::handle diameter_method, py::handle cdist_method) {
        const bool nearest = is_text(cdist_method, "nearest");
        const bool farthest = !nearest && is_text(cdist_method, "farthest");
        const bool mean = is_text(diameter_method, "mean_cluster");
        const bool widest = !mean && is_text(diameter_method, "farthest");
        if ((nearest || farthest) && (mean || widest)) {
            if (!l.swept) sweep_labelling(l);
            if (!l.plain) {
                py::object min_distance = smallest_between(
                    nearest ? nearest_matrix(l.pairs, l.codes.k)
                            : farthest_matrix(l.pairs, l.codes.k));
                return min_distance / largest_diameter(diameters(l.pairs, l.codes, mean, widest));
            }
        }
        // any other method name is _dunn's to judge
        return ns("_dunn")(l.labels, distances_, diameter_method, cdist_method);
    }

private:
    void sweep_labelling(Labelling& l) {
        l.codes = read_codes(encode_labels(l.labels));
        if (!matrix_) matrix_ = as_matrix(distances_);
        check_covers(*matrix_, l.codes.index.size());
        Groups groups;
        l.plain = !members_of(l.codes, groups);
        if (!l.plain) {
            l.pairs = sweep<NEAREST | FARTHEST | TOTAL | WIDEST>(l.codes, *matrix_, groups,
                                                                  matrix_is_private());
        }
        l.swept = true;
    }

    // The buffer is this call's alone when the array owns it and no one but
    // distances_ and matrix_ holds the array.
    bool matrix_is_private() const {
        const py::array& arr = matrix_->arr;
        const Py_ssize_t ours = arr.ptr() == distances_.ptr() ? 2 : 1;
        return arr.owndata() && Py_REFCNT(arr.ptr()) <= ours;
    }

    py::object distances_;
    std::optional<Matrix> matrix_;
};

// One label per point: labels of another length would pair the first labels
// with the first points and drop (or invent) the rest without a word.
void require_one_label_per_point(const char* name, py::handle labels, py::ssize_t points) {
    const py::ssize_t n = plain::length_of(labels);
    if (points < 0 || n < 0 || n == points) return;
    throw py::value_error(vq::format("dunn_index: {} has {} label{}, but data_points has {} "
                                     "point{}; pass one cluster label for each point, in the "
                                     "order of data_points",
                                     name, n, n == 1 ? "" : "s", points, points == 1 ? "" : "s")
                              .cast<std::string>());
}

py::object dunn_index(py::object data_points, py::object cluster_centroids, py::object target) {
    const py::ssize_t points = plain::length_of(data_points);
    require_one_label_per_point("cluster_centroids", cluster_centroids, points);
    require_one_label_per_point("target", target, points);
    // labels kept as series on the points' own row labels pair by label;
    // one by label beside one by position pairs with nothing, and neither do
    // two series on other labels (or beside an array) in two orders
    std::vector<plain::RowValue> labels{{"cluster_centroids", cluster_centroids},
                                        {"target", target}};
    plain::paired_rows(labels, data_points, "dunn_index", "data_points");
    cluster_centroids = labels[0].value;
    target = labels[1].value;
    py::object distances = ns("euclidean_distances")(data_points);
    py::object dunn = ns("_dunn");
    py::list dunn_scores;
    py::object distance_methods = ns("CLUSTER_DISTANCE_METHODS");
    std::optional<FusedDunn> fused;
    if (dunn_helpers_are_own()) {
        fused.emplace(distances);
        distances = py::none();  // held by `fused` alone, so its sweeps may run unlocked
    }
    auto value = [&](Labelling& l, py::handle diameter_method, py::handle cdist_method) {
        return fused ? fused->value(l, diameter_method, cdist_method)
                     : dunn(l.labels, distances, diameter_method, cdist_method);
    };
    Labelling known{target}, predicted{cluster_centroids};
    for (py::handle diameter_method : ns("DIAMETER_METHODS")) {
        for (py::handle cdist_method : distance_methods) {
            py::object k = value(known, diameter_method, cdist_method);
            py::object p = value(predicted, diameter_method, cdist_method);
            dunn_scores.append(py::make_tuple(diameter_method, cdist_method, k, p));
        }
    }
    return std::move(dunn_scores);
}

py::object silhoutte_score(py::object data_points, py::object cluster_centroids) {
    // the points themselves: the library measures their distances (a
    // distance matrix given as features would describe each point by its
    // row of distances instead)
    return ns("metrics").attr("silhouette_score")(
        data_points, plain::in_table_order(cluster_centroids, data_points, "silhoutte_score",
                                            "cluster_centroids", "data_points"));
}

// ------------------------------------------------------ data-quality checks

py::object names_or_empty(py::list names) {
    if (py::len(names) == 0) return py::str("Empty_list");
    return std::move(names);
}

// The native loops below read their buffers by position; each first makes
// sure that the buffer holds exactly what the loop will read, and otherwise
// raises ValueError saying what did not match.
std::string shape_text(const py::array& a) { return py::str(a.attr("shape")); }

// `values` must be a flat array of n entries, one per `per`.
void require_vector(const char* function, const char* what, const py::array& values,
                    py::ssize_t n, const char* per) {
    if (values.ndim() == 1 && values.size() == n) return;
    throw py::value_error(std::string(function) + ": expected " + std::to_string(n) + " " + what +
                          " (one per " + per + "), got an array of shape " + shape_text(values));
}

py::object check_sparsity(py::object data) {
    const double rows = py::float_(data.attr("shape")[py::int_(0)]).cast<double>();
    py::object counts = data.attr("isnull")().attr("sum")().attr("values");
    auto n_missing = vq::as_double_array(counts);
    py::list labels(data.attr("columns"));
    require_vector("check_sparsity", "missing-value counts", n_missing, py::len(labels),
                   "column label");
    py::list sparse;
    const double* missing = n_missing.data();
    py::ssize_t i = 0;
    for (py::handle label : labels) {
        if (missing[i++] > 0.4 * rows) sparse.append(vq::str(label));
    }
    return names_or_empty(sparse);
}

// `values` must hold numbers (after plain::values); `hint` says what to do
// otherwise.
void require_numbers(const char* function, const char* name, py::handle values,
                     const char* hint) {
    if (plain::holds_numbers(values)) return;
    throw py::value_error(vq::format("{}: {} does not hold numbers (its values have the data "
                                     "type {}); {}",
                                     function, name, plain::dtype_text(values), hint)
                              .cast<std::string>());
}

// The groups' observed events are counted over the rows with a target, the
// expected ones over every row: a missing target would be expected but
// never observed, and tilt the statistic without a word.
void require_no_missing_target(py::handle target_data) {
    py::object np = ns("np");
    py::object missing =
        np.attr("count_nonzero")(ns("pd").attr("isna")(np.attr("asarray")(target_data)));
    if (vq::eq(missing, py::int_(0))) return;
    const bool one = vq::eq(missing, py::int_(1));
    throw py::value_error(
        vq::format("hl_test: {} of the {} values of target_data {} missing; every row needs its "
                   "class, 0 or 1. Drop the rows without a target from feature_data, "
                   "target_data and predicted_probability first.",
                   missing, np.attr("size")(target_data), one ? "is" : "are")
            .cast<std::string>());
}

// The rows are grouped by their predicted probability of class 1, and each
// group expects as many events as its probabilities add up to. Scores,
// classes or probabilities scaled by mistake run on and give a confident
// verdict (three times the probabilities "fit perfectly", p = 1.0), and a
// missing probability would be binned apart without a word; so every value
// must lie in [0, 1].
void require_probabilities(py::handle predicted_probability) {
    auto values = vq::as_double_array(ns("np").attr("asarray")(predicted_probability));
    const double* p = values.data();
    const py::ssize_t n = values.size();
    py::ssize_t missing = 0;
    py::ssize_t outside = 0;
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    for (py::ssize_t i = 0; i < n; ++i) {
        const double v = p[i];
        if (std::isnan(v)) {
            ++missing;
        } else if (v < 0.0 || v > 1.0) {
            ++outside;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
    if (missing == 0 && outside == 0) return;
    py::str counted;
    if (missing > 0) {
        counted = vq::format("{} of the {} values of predicted_probability {} missing", missing, n,
                             missing == 1 ? "is" : "are");
    }
    if (outside > 0) {
        const char* lie = outside == 1 ? "lies" : "lie";
        py::str range = outside == 1 ? vq::format("{}", lo) : vq::format("from {} to {}", lo, hi);
        counted = missing > 0
                      ? vq::format("{} and {} {} outside [0, 1] ({})", counted, outside, lie, range)
                      : vq::format("{} of the {} values of predicted_probability {} outside "
                                   "[0, 1] ({})",
                                   outside, n, lie, range);
    }
    throw py::value_error(
        vq::format("hl_test: {}; the rows are grouped by their predicted probability of class 1 "
                   "and each group expects as many events as its probabilities add up to, so "
                   "every row needs one, from 0 to 1 (the model's predict_proba(X)[:, 1], not "
                   "its scores or classes).{}",
                   counted,
                   missing > 0 ? " Drop the rows without one from feature_data, target_data and "
                                 "predicted_probability first."
                               : "")
            .cast<std::string>());
}

// A series handed in beside a table is paired with the table's rows by row
// label. On the same labels in any order that pairs every value with its
// row; on other labels (a target kept from before a reset_index, say) every
// row would get a missing or a foreign value without a word, so it is
// refused, and so is one on labels held twice in another order, which no
// label pairs. Arrays and lists are paired by position and not looked at
// here. Neither fix of other labels fits every case: its values by position
// are right only where the series is in the table's row order, which a
// table reordered and then reset, or a series reordered on its old labels,
// is not; so each is named under its condition.
void require_table_labels(const char* function, const char* name, py::handle table,
                          const char* table_name, py::handle series) {
    if (!py::isinstance(series, ns("pd").attr("Series"))) return;
    const plain::RowLabels labels = plain::row_labels(series, table);
    if (labels == plain::RowLabels::uncertain) {
        throw py::value_error(
            plain::uncertain_pairing(function, name, table_name).cast<std::string>());
    }
    if (labels == plain::RowLabels::repeated) {
        throw py::value_error(
            plain::repeated_pairing(function, name, table_name).cast<std::string>());
    }
    if (labels != plain::RowLabels::other) return;
    throw py::value_error(
        vq::format("{0}: {1} is a series whose row labels are not those of {2}; a series is "
                   "paired with the rows of {2} by label, so its values would not reach their "
                   "rows, and whether they are in its row order cannot be known. If {1} is in "
                   "the row order of {2}, pass {1}.to_numpy(), read by position; if {1} kept "
                   "the labels of its rows, pass {1}.loc[T.index].to_numpy(), T being {2} as it "
                   "was before its labels were replaced (by reset_index, say).",
                   function, name, table_name)
            .cast<std::string>());
}

// The absolute correlations of the features with the target, and with one
// another: the copy of `data` that carries the target as one more column
// gives both. Correlations are taken pair by pair over the rows where both
// columns hold numbers, so the feature block of this matrix is the feature
// matrix itself, to the last bit.
struct WithTarget {
    py::object name;          // the target's column: a label no feature holds
    py::object matrix;        // |r| over the numeric features and the target
    py::object target_corr;   // the target's column of it
};

// "Target", or when a feature holds that label, the first of "Target_2",
// "Target_3", ... that none holds: a feature called "Target" is judged like
// any other, not replaced by the target.
py::object target_label(py::handle data) {
    py::str name("Target");
    if (!py::hasattr(data, "columns")) return std::move(name);
    py::object columns = data.attr("columns");
    for (int n = 2; vq::contains(columns, name); ++n) name = vq::format("Target_{}", n);
    return std::move(name);
}

WithTarget correlate_with_target(py::object data, py::object actual) {
    require_table_labels("check_correlation", "actual", data, "data", actual);
    py::object with_target = data.attr("copy")();
    WithTarget w;
    w.name = target_label(data);
    with_target[w.name] = actual;
    // numeric_only given: text columns are left out, as pandas 1.5 does by
    // default, without its warning that the default will change
    w.matrix = with_target.attr("corr")(py::arg("numeric_only") = true).attr("abs")();
    // the correlation leaves out a column that does not hold numbers
    if (!vq::contains(w.matrix.attr("columns"), w.name)) {
        plain::refuse_target("check_correlation", "actual", actual,
                             vq::str(with_target[w.name].attr("dtype")));
    }
    w.target_corr = w.matrix[w.name];
    return w;
}

// The feature block of the target's matrix when it is the feature matrix of
// `data` with the target added last, else None.
py::object feature_block(py::object data, const WithTarget& target) {
    if (!py::isinstance(data, ns("pd").attr("DataFrame"))) return py::none();
    py::object columns = target.matrix.attr("columns");
    py::object index = target.matrix.attr("index");
    const py::ssize_t k = py::len(columns);
    if (k == 0 || py::len(index) != k) return py::none();
    py::int_ last(k - 1);
    if (!vq::eq(columns[last], target.name) || !vq::eq(index[last], target.name)) {
        return py::none();
    }
    py::object all_but_last = vq::builtin("slice")(py::none(), -1);
    return target.matrix.attr("iloc")[py::make_tuple(all_but_last, all_but_last)];
}

py::object check_correlation(py::object data, py::object actual, py::object pearson_threshold,
                             py::object vif_factor) {
    py::object np = ns("np");
    py::dict result;
    // nullable columns and targets as their plain values, a categorical
    // target of numbers as its numbers, and flags as 0 and 1 (the variance
    // inflation fits read the whole table as one matrix of numbers)
    data = plain::numeric_table(data);
    actual = plain::values(actual);

    // The target part comes last, but its matrix holds the features' own:
    // worked out first, it spares a second correlation pass. Should it fail,
    // the parts run one after the other, so that the first failing part
    // still raises its own error.
    WithTarget target;
    const bool have_target = vq::guarded([&] { target = correlate_with_target(data, actual); });

    // Pearson: the later column of every pair above the bound
    py::object corr = have_target ? feature_block(data, target) : py::none();
    if (corr.is_none()) corr = data.attr("corr")(py::arg("numeric_only") = true).attr("abs")();
    py::object mask = np.attr("triu")(np.attr("ones")(corr.attr("shape")), py::arg("k") = 1)
                          .attr("astype")(vq::builtin("bool"));
    py::object upper = corr.attr("where")(mask);
    auto values = vq::as_double_array(upper.attr("values"));
    const double bound = py::float_(pearson_threshold).cast<double>();
    py::list pearson;
    {
        py::list labels(upper.attr("columns"));
        const py::ssize_t k = py::len(labels);
        if (values.ndim() != 2 || values.shape(0) != k || values.shape(1) != k) {
            throw py::value_error("check_correlation: expected a " + std::to_string(k) + " x " +
                                  std::to_string(k) +
                                  " correlation matrix (one row and one column per column "
                                  "label), got an array of shape " + shape_text(values));
        }
        const double* v = values.data();
        py::ssize_t col = 0;
        for (py::handle label : labels) {
            bool flagged = false;
            for (py::ssize_t row = 0; row < k && !flagged; ++row) {
                flagged = v[row * k + col] > bound;  // NaN never flags
            }
            if (flagged) pearson.append(vq::str(label));
            ++col;
        }
    }
    result["Pearson"] = names_or_empty(pearson);

    // variance inflation over the complete rows of a deep copy
    py::object complete = data.attr("copy")(py::arg("deep") = true).attr("dropna")();
    py::object matrix = complete.attr("values");
    py::list columns(data.attr("columns"));
    py::object shape = np.attr("shape")(matrix);
    if (py::len(shape) != 2 || !vq::eq(shape[py::int_(1)], py::int_(py::len(columns)))) {
        throw py::value_error("check_correlation: expected a matrix of " +
                              std::to_string(py::len(columns)) +
                              " columns (one per column label) for the variance inflation, got "
                              "one of shape " + std::string(py::str(shape)));
    }
    // Each column against the others plus an intercept: without one, the
    // factor measures distance from the origin and flags nearly
    // uncorrelated columns. The intercept (position 0) is not reported.
    py::object intercept = np.attr("ones")(py::make_tuple(shape[py::int_(0)], 1));
    py::object centred = np.attr("hstack")(py::make_tuple(intercept, matrix));
    py::object vif = ns("variance_inflation_factor");
    py::list inflated;
    py::ssize_t i = 1;
    const bool no_rows = vq::eq(shape[py::int_(0)], py::int_(0));
    for (py::handle label : columns) {
        py::object factor;
        try {
            factor = vif(centred, i++);
        } catch (py::error_already_set& e) {
            // the regressions need rows, and statsmodels only says that it
            // met an empty array
            if (!no_rows || !e.matches(PyExc_ValueError)) throw;
            throw py::value_error(
                vq::eq(data.attr("shape")[py::int_(0)], py::int_(0))
                    ? std::string("check_correlation: the table has no rows, so no variance "
                                  "inflation factor can be computed")
                    : std::string("check_correlation: every row of the table has a missing "
                                  "value, so no variance inflation factor can be computed (it "
                                  "is taken over the rows without missing values)"));
        }
        if (vq::truth(vq::compare(factor, vif_factor, Py_GT))) inflated.append(vq::str(label));
    }
    result["VIF"] = names_or_empty(inflated);

    // weak correlation with the target, on a copy that carries it
    if (!have_target) target = correlate_with_target(data, actual);
    py::object target_corr = target.target_corr;
    py::object weak = target_corr.attr("between")(-0.11, 0.11, py::arg("inclusive") = "both");
    py::list flags(weak.attr("values"));
    py::list labels(target_corr.attr("index"));
    if (py::len(flags) != py::len(labels)) {
        throw py::value_error("check_correlation: expected " + std::to_string(py::len(labels)) +
                              " target-correlation flags (one per column label), got " +
                              std::to_string(py::len(flags)));
    }
    py::list weakly;
    py::ssize_t pos = 0;
    for (py::handle flag : flags) {
        if (vq::truth(flag)) weakly.append(vq::str(labels[pos]));
        ++pos;
    }
    result["Target Correlation"] = names_or_empty(weakly);
    return std::move(result);
}

// --------------------------------------------------- mutual information

py::object mi_finish(py::object mi_df, py::object scores) {
    py::str mutual_constant("Mutual Information Score");
    mi_df[mutual_constant] = scores;
    mi_df.attr("sort_values")(py::arg("by") = mutual_constant, py::arg("ascending") = false,
                              py::arg("inplace") = true);
    return mi_df[vq::compare(mi_df[mutual_constant], py::int_(0), Py_NE)];
}

py::object mutual_information_classification(py::object data, py::object target) {
    data = plain::table(data);
    target = plain::in_table_order(plain::values(target), data,
                                   "mutual_information_classification", "target", "data");
    py::object mi_df = ns("pd").attr("DataFrame")();
    py::object loc = mi_df.attr("loc");
    long count = 0;
    for (py::handle feature : data.attr("columns")) {
        loc[py::make_tuple(count, "Features")] = feature;
        ++count;
    }
    return mi_finish(mi_df, ns("mutual_info_classif")(data, target));
}

py::object mutual_information_regression(py::object data, py::object target) {
    data = plain::table(data);
    target = plain::in_table_order(plain::values(target), data,
                                   "mutual_information_regression", "target", "data");
    py::object mi_df = ns("pd").attr("DataFrame")();
    mi_df[py::str("Features")] = py::list(data.attr("columns"));
    return mi_finish(mi_df, ns("mutual_info_regression")(data, target));
}

// ----------------------------------------------------------- chi-square

py::object chi_square(py::object data, py::object cat_columns) {
    py::object pd = ns("pd");
    py::object contingency = ns("chi2_contingency");
    py::object chi2 = ns("chi2");
    std::vector<py::object> names;
    for (py::handle c : cat_columns) names.push_back(py::reinterpret_borrow<py::object>(c));
    py::list first, second, verdicts;
    for (size_t e = 0; e < names.size(); ++e) {
        for (size_t l = e + 1; l < names.size(); ++l) {
            py::object table = pd.attr("crosstab")(data[names[l]], data[names[e]]);
            py::object outcome = contingency(table);
            py::object stat = outcome[py::int_(0)];
            py::object dof = outcome[py::int_(2)];
            py::object critical = chi2.attr("ppf")(0.95, dof);
            bool dependent = vq::truth(vq::compare(stat, critical, Py_GE));
            py::str prefix(dependent ? "Dependent :" : "Independent :");
            first.append(names[e]);
            second.append(names[l]);
            verdicts.append(prefix + vq::str(float_of(stat)));
        }
    }
    py::dict columns;
    columns["Categorical Column 1"] = first;
    columns["Categorical Column 2"] = second;
    columns["Chi square value"] = verdicts;
    return pd.attr("DataFrame")(columns);
}

// ------------------------------------------------------- Hosmer-Lemeshow

// The number of groups hl_test bins the rows into, as an int of 2 or more. A
// whole-valued float (10.0) is that number; a bool, a fraction or anything
// that is no number is refused naming g, rather than failing in the binning
// with a message that names no argument (or, for 0 groups, giving a
// statistic of no groups).
py::int_ group_count(py::handle g) {
    const char* lead = "hl_test: g, the number of groups, must be ";
    py::object numbers = py::module_::import("numbers");
    if (py::isinstance<py::bool_>(g) || py::isinstance(g, ns("np").attr("bool_")) ||
        !py::isinstance(g, numbers.attr("Real"))) {
        py::str kind = py::type::of(g).attr("__name__");
        throw py::type_error(
            vq::format("{}a whole number of 2 or more, not a {}", lead, kind).cast<std::string>());
    }
    py::object count;
    if (py::isinstance(g, numbers.attr("Integral"))) {
        count = py::module_::import("operator").attr("index")(g);
    } else {
        const double value = vq::builtin("float")(g).cast<double>();
        if (!std::isfinite(value) || std::floor(value) != value) {
            throw py::value_error(vq::format("{}a whole number of 2 or more, but is {!r}", lead, g)
                                      .cast<std::string>());
        }
        count = vq::builtin("int")(py::float_(value));
    }
    if (vq::truth(vq::compare(count, py::int_(2), Py_LT))) {
        throw py::value_error(
            vq::format("{}at least 2, but is {!r}", lead, g).cast<std::string>());
    }
    return count;
}

// The feature table of hl_test gives the rows their labels, by which a
// series of targets or probabilities is paired with them, and holds the
// working columns: an array (or anything else) would fail half way with an
// IndexError that names nothing to pass, so it is refused by name, after the
// target guard.
void require_feature_frame(py::handle feature_data) {
    if (py::isinstance(feature_data, ns("pd").attr("DataFrame"))) return;
    py::object type = py::type::of(feature_data);
    throw py::type_error(
        vq::format("hl_test: feature_data must be a data frame (pandas.DataFrame), the feature "
                   "table whose rows target_data and predicted_probability belong to, but it is "
                   "a {}.{}. Pass the data frame the probabilities were computed on, with "
                   "target_data and predicted_probability both on its row labels (Series) or "
                   "both in its row order (arrays), or pd.DataFrame(feature_data) where both "
                   "are arrays in the order of its rows.",
                   type.attr("__module__"), type.attr("__qualname__"))
            .cast<std::string>());
}

py::object hl_test(py::object feature_data, py::object target_data,
                   py::object predicted_probability, py::object g) {
    const py::int_ groups_asked = group_count(g);
    try {
        py::object rows = target_data.attr("shape")[py::int_(0)];
        (void)rows;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        vq::raise_from(e, PyExc_TypeError, "None value is given for target_data");
    }
    require_feature_frame(feature_data);
    target_data = plain::values(target_data);
    predicted_probability = plain::values(predicted_probability);
    require_numbers("hl_test", "target_data", target_data,
                    "the targets must be the classes 0 and 1 as numbers");
    require_no_missing_target(target_data);
    // the statistic counts events as the sum of the targets: with classes
    // coded 1/2, -1/1 or holding a half or an inf it runs on and gives a
    // confident wrong value
    labels::require_zero_one(target_data, "hl_test", "target_data");
    require_table_labels("hl_test", "target_data", feature_data, "feature_data", target_data);
    require_numbers("hl_test", "predicted_probability", predicted_probability,
                    "it must hold the predicted probabilities of class 1");
    require_probabilities(predicted_probability);
    require_table_labels("hl_test", "predicted_probability", feature_data, "feature_data",
                         predicted_probability);
    // a series reordered beside an array: which row each value of the array
    // belongs to cannot be known
    std::vector<plain::RowValue> values{{"target_data", target_data},
                                        {"predicted_probability", predicted_probability}};
    plain::paired_rows(values, feature_data, "hl_test", "feature_data");
    target_data = values[0].value;
    predicted_probability = values[1].value;
    py::object pd = ns("pd");
    // Only the row labels of the feature table take part: the working columns
    // go into a frame of their own, so that no feature column can share a
    // name with them (several columns named "target" would all be written).
    py::object data = feature_data[py::list()].attr("copy")();
    data[py::str("target")] = target_data;
    data[py::str("prob")] = predicted_probability;
    data.attr("reset_index")(py::arg("drop") = true, py::arg("inplace") = true);
    py::object data_st = data.attr("sort_values")(py::str("prob"));
    data_st[py::str("dcl")] =
        pd.attr("qcut")(data_st[py::str("prob")], groups_asked, py::arg("duplicates") = "drop");
    py::object grouped = data_st.attr("groupby")(py::str("dcl"));
    py::object target = grouped[py::str("target")];
    py::object prob = grouped[py::str("prob")];
    py::object prob_sum = prob.attr("sum")();
    const py::ssize_t groups = py::len(prob_sum);
    auto ys = vq::as_double_array(target.attr("sum")().attr("values"));
    auto yt = vq::as_double_array(target.attr("count")().attr("values"));
    auto yps = vq::as_double_array(prob_sum.attr("values"));
    auto ypt = vq::as_double_array(prob.attr("count")().attr("values"));
    require_vector("hl_test", "target sums", ys, groups, "group");
    require_vector("hl_test", "target counts", yt, groups, "group");
    require_vector("hl_test", "probability sums", yps, groups, "group");
    require_vector("hl_test", "probability counts", ypt, groups, "group");

    // Pearson chi-square over the event and non-event cells of every group;
    // x/0 terms stay infinite, 0/0 terms (empty bins) are skipped. The terms
    // are totalled the way a pandas column sum does it (missing ones as 0,
    // numpy's pairwise sum), so the statistic agrees to the last bit.
    py::array_t<double> terms(groups);
    double* term = terms.mutable_data();
    py::ssize_t formed = 0;
    for (py::ssize_t i = 0; i < groups; ++i) {
        if (ypt.data()[i] > 0) ++formed;
        const double yn = yt.data()[i] - ys.data()[i];
        const double ypn = ypt.data()[i] - yps.data()[i];
        const double ev = ys.data()[i] - yps.data()[i];
        const double nev = yn - ypn;
        const double t = (ev * ev) / yps.data()[i] + (nev * nev) / ypn;
        term[i] = std::isnan(t) ? 0.0 : t;
    }
    py::object stat = terms.attr("sum")();
    // the degrees of freedom follow the groups formed, fewer than g when tied
    // probabilities merge bins or when there are too few rows to fill every
    // bin (an empty bin is no group); none left (2 groups or fewer) gives NaN
    py::object pval = py::int_(1) - ns("chi2").attr("cdf")(stat, py::int_(formed - 2));
    return py::make_tuple(stat, pval);
}

// ------------------------------------------------------------- rankings

py::object ranking(py::object df, const char* statistic) {
    df = plain::table(df);
    py::object stat = ns(statistic);
    struct Entry {
        py::object label, value;
        double v;
    };
    std::vector<Entry> entries;
    for (py::handle label : df.attr("columns")) {
        py::object value = stat(df[label]);
        entries.push_back({py::reinterpret_borrow<py::object>(label), value,
                           py::float_(value).cast<double>()});
    }
    // Largest first, ties in column order; NaN has no place in that order and
    // is put last, so the comparator only ever sees numbers.
    auto nan_first = std::stable_partition(entries.begin(), entries.end(),
                                           [](const Entry& e) { return !std::isnan(e.v); });
    std::stable_sort(entries.begin(), nan_first,
                     [](const Entry& a, const Entry& b) { return a.v > b.v; });
    py::list out;
    for (auto& e : entries) {
        py::list pair;
        pair.append(e.label);
        pair.append(e.value);
        out.append(pair);
    }
    return std::move(out);
}

py::object kurtosis_check(py::object df) { return ranking(df, "kurtosis"); }
py::object skew_check(py::object df) { return ranking(df, "skew"); }

// ------------------------------------------------- recommender metrics

py::object select_metrics(py::dict table, py::object metrics) {
    if (vq::eq(metrics, py::str("all"))) return py::list(table.attr("values")());
    py::list temp_metrics_list;
    for (py::handle temp_metrics : metrics) {
        PyObject* found = PyObject_GetItem(table.ptr(), temp_metrics.ptr());
        if (found == nullptr) throw py::error_already_set();
        temp_metrics_list.append(py::reinterpret_steal<py::object>(found));
    }
    return py::list(temp_metrics_list);
}

py::object rating_metrics(py::object metrics) {
    py::object rm = ns("recomm_metrics");
    py::dict metrics_dict;
    metrics_dict["mae"] = rm.attr("MAE")();
    metrics_dict["mse"] = rm.attr("MSE")();
    metrics_dict["rmse"] = rm.attr("RMSE")();
    return select_metrics(metrics_dict, metrics);
}

py::object ranking_metrics(py::object metrics, py::object top_k) {
    py::object rm = ns("recomm_metrics");
    py::dict metrics_dict;
    metrics_dict["auc"] = rm.attr("AUC")();
    metrics_dict["map"] = rm.attr("MAP")();
    metrics_dict["mrr"] = rm.attr("MRR")();
    metrics_dict["ncrr"] = rm.attr("NCRR")(py::arg("k") = top_k);
    metrics_dict["ndcg"] = rm.attr("NDCG")(py::arg("k") = top_k);
    metrics_dict["precisionK"] = rm.attr("Precision")(py::arg("k") = top_k);
    metrics_dict["recallK"] = rm.attr("Recall")(py::arg("k") = top_k);
    return select_metrics(metrics_dict, metrics);
}

// ------------------------------------------------------------ docstrings

#define PARAM_PRED "    :param predicted: Values that are predicted by the model\n"
#define PARAM_ACT "    :param actual: Ground truth value for the data\n"
#define RET_FLOAT "    :return: float value\n    "

const char* DOC_ACCURACY =
    "\n    Accuracy of the model: the share of predictions equal to the ground truth\n\n" PARAM_PRED
    PARAM_ACT RET_FLOAT;
const char* DOC_PRECISION =
    "\n    Precision of the model: the share of true positives among the predicted positives\n\n" PARAM_PRED
    PARAM_ACT RET_FLOAT;
const char* DOC_RECALL =
    "\n    Recall of the model: the share of actual positives that the model predicts as positive\n\n" PARAM_PRED
    PARAM_ACT RET_FLOAT;
const char* DOC_F1 =
    "\n    F1 score of the model: the harmonic mean of precision and recall\n\n" PARAM_PRED
    PARAM_ACT RET_FLOAT;
const char* DOC_COX_SNELL =
    "\n    Cox Snell pseudo R square of a logistic regression model: "
    "1 - exp(2 (LLnull - LLfull) / N), LLnull being the log likelihood of the best "
    "intercept-only model\n\n"
    "    :param w: Weight of the model trained\n"
    "    :param data: Data i.e features that are used for training\n"
    "    :param actual: Ground truth value for the model\n"
    "    :return: float\n    ";
const char* DOC_MCFADDEN =
    "\n    McFadden pseudo R square of a logistic regression model: 1 - LLfull / LLnull, LLnull "
    "being the log likelihood of the best intercept-only model\n\n"
    "    :param w: Weight of the model trained\n"
    "    :param data: Data i.e features that are used for training\n"
    "    :param actual: Ground truth value for the model\n"
    "    :return: float\n    ";
const char* DOC_F_TEST =
    "\n    F test of two samples: compares the variance of the first sample with the variance of the second\n\n"
    "    :param sample1: Data series\n"
    "    :param sample2: Data series\n"
    "    :return: tuple(f,p)\n    ";
const char* DOC_LOG_LOSS =
    "\n    Log loss of the model: the negative log likelihood of the ground truth under the predictions\n\n" PARAM_PRED
    PARAM_ACT RET_FLOAT;
const char* DOC_R_SQUARE =
    "\n    R square of the model: the coefficient of determination\n\n" PARAM_PRED PARAM_ACT RET_FLOAT;
const char* DOC_R_SQUARE_ADJ =
    "\n    Adjusted R square of the model: R square corrected for the number of features\n\n" PARAM_PRED
    PARAM_ACT "    :param p: Number of independent features\n" RET_FLOAT;
const char* DOC_MSE =
    "\n    Mean squared error of the model\n\n" PARAM_PRED PARAM_ACT RET_FLOAT;
const char* DOC_MAE =
    "\n    Mean absolute error of the model\n\n" PARAM_PRED PARAM_ACT RET_FLOAT;
const char* DOC_RMSE =
    "\n    Root mean squared error of the model\n\n" PARAM_PRED PARAM_ACT RET_FLOAT;
const char* DOC_INTER =
    "\n    Distances between clusters\n\n"
    "    :param labels: a list containing cluster labels for each of the n elements\n"
    "    :param distances: an n x n numpy.array containing the pairwise distances between elements\n"
    "    :param method: `nearest` for the distances between the two nearest points in each cluster, "
    "or `farthest`\n"
    "    :return: k x k matrix of distances between clusters\n    ";
const char* DOC_DIAMETER =
    "\n    Diameter of every cluster\n\n"
    "    :param labels: a list containing cluster labels for each of the n elements\n"
    "    :param distances: an n x n numpy.array containing the pairwise distances between elements\n"
    "    :param method: `mean_cluster` for the mean of the distances within a cluster, or "
    "`farthest` for the largest distance within a cluster\n"
    "    :return: array of the k cluster diameters\n    ";
const char* DOC_DUNN =
    "\n    Dunn index of a clustering\n\n"
    "    .. math:: D = \\min_{i = 1 \\ldots n_c; j = i + 1\\ldots n_c} \\left\\lbrace \\frac{d"
    "\\left( c_i,c_j \\right)}{\\max_{k = 1 \\ldots n_c} \\left(diam \\left(c_k \\right) "
    "\\right)} \\right\\rbrace\n\n"
    "    :param labels: a list containing cluster labels for each of the n elements\n"
    "    :param distances: an n x n numpy.array containing the pairwise distances between elements\n"
    "    :param diameter_method: see :py:function:`_diameter` methods\n"
    "    :param cdist_method: see :py:function:`_inter_cluster_distances` methods\n"
    "    :return: float value\n    ";
const char* DOC_DUNN_INDEX =
    "\n    Dunn index: the smallest distance between clusters over the largest cluster diameter, "
    "for the known and the predicted clusters\n\n"
    "    :param data_points: Data points that are clustered\n"
    "    :param cluster_centroids: Cluster label predicted for each data point\n"
    "    :param target: Known cluster label of each data point\n"
    "    :return: list of tuples (diameter method, distance method, value for target, value for "
    "cluster_centroids)\n    ";
const char* DOC_SILHOUETTE =
    "\n    Silhouette score of the predicted clusters\n\n"
    "    :param data_points: Data points that are clustered\n"
    "    :param cluster_centroids: Cluster label predicted for each data point\n"
    "    :return: float value\n    ";
const char* DOC_SPARSITY =
    "\n    Names of the columns in which more than 40 percent of the values are missing\n\n"
    "    :param data: Data frame of the features\n"
    "    :return: list of column names, or Empty_list\n    ";
const char* DOC_CORRELATION =
    "\n    Dictionary of the columns recommended for removal by each correlation method\n\n"
    "    :param data: Data frame of the features\n"
    "    :param actual: Ground truth value for the data\n"
    "    :param pearson_threshold: Bound on the absolute pearson correlation between features\n"
    "    :param vif_factor: Bound on the variance inflation factor\n"
    "    :return: dict of lists of column names\n    ";
const char* DOC_MI_CLASS =
    "\n    Mutual information score of the data with a categorical target\n\n"
    "    :param data: Data frame of the features\n"
    "    :param target: Target values of the data\n"
    "    :return: DataFrame\n    ";
const char* DOC_MI_REG =
    "\n    Mutual information score of the data with a continuous target\n\n"
    "    :param data: Data frame of the features\n"
    "    :param target: Target values of the data\n"
    "    :return: DataFrame\n    ";
const char* DOC_CHI_SQUARE =
    "\n    Checks the correlation between categorical variables with chi square\n\n"
    "    :param data: Data frame of the features\n"
    "    :param cat_columns: List of categorical columns\n"
    "    :return: DataFrame\n    ";
const char* DOC_HL_TEST =
    "\n    Hosmer Lemeshow test: a goodness of fit test for binary data that checks whether the "
    "observed event rates match the expected event rates in subgroups of the population\n\n"
    "    :param feature_data: Data frame of the features\n"
    "    :param target_data: Ground truth value for the data\n"
    "    :param predicted_probability: Predicted probability of class 1\n"
    "    :param g: Number of groups\n"
    "    :return: tuple(hltest, pval)\n    ";
const char* DOC_KURTOSIS =
    "\n    Kurtosis describes whether the distribution of a column has heavy or light tails, "
    "which shows the presence of outliers\n\n"
    "    :param df: Data frame of the features\n"
    "    :return: list of [column, kurtosis], largest first\n    ";
const char* DOC_SKEW =
    "\n    Skewness describes the symmetry of the distribution of a column\n\n"
    "    :param df: Data frame of the features\n"
    "    :return: list of [column, skewness], largest first\n    ";
const char* DOC_RATING =
    "\n    Rating metrics for recommender experiments\n\n"
    "    :param metrics: \"all\", or a list of keys among mae, mse and rmse\n"
    "    :return: list of metric objects\n    ";
const char* DOC_RANKING =
    "\n    Ranking metrics for recommender experiments\n\n"
    "    :param metrics: \"all\", or a list of keys among auc, map, mrr, ncrr, ndcg, precisionK and "
    "recallK\n"
    "    :param top_k: Cut-off of the top-k metrics, -1 for the whole ranked list\n"
    "    :return: list of metric objects\n    ";

}  // namespace

VQ_MODULE(stats, m) {
    py::options options;
    options.disable_function_signatures();
    ns.attach(m);

    vq::import_module(ns, "numpy", "np");
    vq::import_module(ns, "pandas", "pd");
    vq::import_module(ns, "scipy");
    vq::from_import(ns, "scipy.stats", {"chisquare", "chi2", "chi2_contingency", "kurtosis", "skew"});
    vq::from_import(ns, "sklearn", {"metrics"});
    vq::from_import(ns, "sklearn.feature_selection", {"mutual_info_classif", "mutual_info_regression"});
    vq::from_import(ns, "sklearn.metrics.pairwise", {"euclidean_distances"});
    vq::from_import(ns, "sklearn.preprocessing", {"LabelEncoder"});
    vq::from_import(ns, "statsmodels.stats.outliers_influence", {"variance_inflation_factor"});
    vq::from_import(ns, "tabulate", {"tabulate"});
    vq::from_import_as(ns, "cornac", "metrics", "recomm_metrics");

    using py::arg;
    vq::def(m, "accuracy", &accuracy, arg("predicted"), arg("actual"), DOC_ACCURACY);
    vq::def(m, "precision", &precision, arg("predicted"), arg("actual"), DOC_PRECISION);
    vq::def(m, "recall", &recall, arg("predicted"), arg("actual"), DOC_RECALL);
    vq::def(m, "f1_score", &f1_score, arg("predicted"), arg("actual"), DOC_F1);
    vq::def(m, "full_log_likelihood", &full_log_likelihood, arg("w"), arg("data"), arg("y"));
    vq::def(m, "null_log_likelihood", &null_log_likelihood, arg("w"), arg("data"), arg("y"));
    vq::def(m, "r_square_cox_snell", &r_square_cox_snell, arg("w"), arg("data"), arg("actual"),
            DOC_COX_SNELL);
    vq::def(m, "r_square_mcfadden", &r_square_mcfadden, arg("w"), arg("data"), arg("actual"),
            DOC_MCFADDEN);
    vq::def(m, "f_test", &f_test, arg("sample1"), arg("sample2"), DOC_F_TEST);
    vq::def(m, "log_loss", &log_loss, arg("predicted"), arg("actual"), DOC_LOG_LOSS);
    vq::def(m, "r_square", &r_square, arg("predicted"), arg("actual"), DOC_R_SQUARE);
    vq::def(m, "r_square_adjusted", &r_square_adjusted, arg("predicted"), arg("actual"), arg("p"),
            DOC_R_SQUARE_ADJ);
    vq::def(m, "mse", &mse, arg("predicted"), arg("actual"), DOC_MSE);
    vq::def(m, "mae", &mae, arg("predicted"), arg("actual"), DOC_MAE);
    vq::def(m, "rmse", &rmse, arg("predicted"), arg("actual"), DOC_RMSE);
    vq::def(m, "_inter_cluster_distances", &_inter_cluster_distances, arg("labels"), arg("distances"),
            arg("method") = "nearest", DOC_INTER);

    py::list diameter_methods;
    diameter_methods.append("mean_cluster");
    diameter_methods.append("farthest");
    m.attr("DIAMETER_METHODS") = diameter_methods;
    py::list distance_methods;
    distance_methods.append("nearest");
    distance_methods.append("farthest");
    m.attr("CLUSTER_DISTANCE_METHODS") = distance_methods;

    vq::def(m, "_cluster_distances_by_points", &_cluster_distances_by_points, arg("labels"),
            arg("distances"), arg("farthest") = false);
    vq::def(m, "_diameter", &_diameter, arg("labels"), arg("distances"), arg("method") = "farthest",
            DOC_DIAMETER);
    vq::def(m, "_dunn", &_dunn, arg("labels"), arg("distances"), arg("diameter_method") = "farthest",
            arg("cdist_method") = "nearest", DOC_DUNN);
    vq::def(m, "dunn_index", &dunn_index, arg("data_points"), arg("cluster_centroids"), arg("target"),
            DOC_DUNN_INDEX);
    vq::def(m, "silhoutte_score", &silhoutte_score, arg("data_points"), arg("cluster_centroids"),
            DOC_SILHOUETTE);
    vq::def(m, "check_sparsity", &check_sparsity, arg("data"), DOC_SPARSITY);
    vq::def(m, "check_correlation", &check_correlation, arg("data"), arg("actual"),
            arg("pearson_threshold") = 0.4, arg("vif_factor") = 5, DOC_CORRELATION);
    vq::def(m, "mutual_information_classification", &mutual_information_classification, arg("data"),
            arg("target"), DOC_MI_CLASS);
    vq::def(m, "mutual_information_regression", &mutual_information_regression, arg("data"),
            arg("target"), DOC_MI_REG);
    vq::def(m, "chi_square", &chi_square, arg("data"), arg("cat_columns"), DOC_CHI_SQUARE);
    vq::def(m, "hl_test", &hl_test, arg("feature_data"), arg("target_data"),
            arg("predicted_probability"), arg("g") = 10, DOC_HL_TEST);
    vq::def(m, "kurtosis_check", &kurtosis_check, arg("df"), DOC_KURTOSIS);
    vq::def(m, "skew_check", &skew_check, arg("df"), DOC_SKEW);
    vq::def(m, "rating_metrics", &rating_metrics, arg("metrics") = "all", DOC_RATING);
    vq::def(m, "ranking_metrics", &ranking_metrics, arg("metrics") = "all", arg("top_k") = -1,
            DOC_RANKING);
}
