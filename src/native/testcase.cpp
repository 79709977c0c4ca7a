/*
 * Builds unittest TestCase classes from C++. make_case_class derives a class from the namespace's
 * TestCase; add_method and add_decorated_method turn C++ lambdas into Python functions carrying an
 * inspect signature and a class-qualified name, then attach them. A decorated method is set under
 * its decorator, such as the print patch, whose mock arrives as the second parameter.
 * guarded_imports runs import steps with the semantics of try/finally. The assertion helpers
 * follow Python's -O flag. The remaining functions build fixtures: lists, data frames and seeded
 * NumPy draws.
 */
#include "testcase.hpp"

#include <exception>

namespace vq {
namespace testcase VQ_TESTCASE_HIDDEN {

// ----------------------------------------------------------------- imports

void guarded_imports(const std::function<void()>& guarded, const std::function<void()>& always) {
    std::exception_ptr kept;
    py::object kept_value;  // the Python exception behind `kept`, if any
    // A ModuleNotFoundError from `guarded` is swallowed, so `always` still runs and the call
    // returns normally. Any other error is kept and raised again after `always`.
    try {
        guarded();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ModuleNotFoundError)) {
            kept_value = e.value();
            kept = std::current_exception();
        }
    } catch (...) {
        kept = std::current_exception();
    }
    if (!kept) {
        always();
        return;
    }
    try {
        always();
    } catch (py::error_already_set& e) {
        // as in a finally block: the new error names the pending one as context
        if (kept_value && e.value() && !e.value().is(kept_value)) {
            // PyException_SetContext steals a reference, hence inc_ref. The identity check keeps
            // an exception from becoming its own context.
            PyException_SetContext(e.value().ptr(), kept_value.inc_ref().ptr());
        }
        throw;
    }
    // Reached only when `always` succeeded: the kept error from `guarded` is raised again.
    std::rethrow_exception(kept);
}

// ----------------------------------------------------------------- classes

py::object make_case_class(const Namespace& ns, const char* name, py::object doc) {
    return make_class(name, py::make_tuple(ns("TestCase")), ns.module_name(), std::move(doc));
}

py::object wrap_method(py::handle cls, const char* name, py::object fn,
                       const std::vector<std::string>& params, const MethodOptions& opts) {
    py::object inspect = py::module_::import("inspect");
    py::object parameter = inspect.attr("Parameter");
    py::object kind = parameter.attr("POSITIONAL_OR_KEYWORD");
    py::list parameters;
    // Each parameter is POSITIONAL_OR_KEYWORD with no default, as in a plain def.
    for (const std::string& p : params) parameters.append(parameter(p, kind));

    py::dict annotations;
    py::object signature;
    // The return annotation is set both in __annotations__ and in the Signature, so inspect shows
    // "-> None" either way.
    if (opts.returns_none) {
        annotations["return"] = py::none();
        signature = inspect.attr("Signature")(parameters, py::arg("return_annotation") = py::none());
    } else {
        signature = inspect.attr("Signature")(parameters);
    }

    // Gives "Cls.name", the qualname a def in the class body would get.
    std::string qualname = py::str(py::getattr(cls, "__qualname__")).cast<std::string>() + "." + name;
    return wrap_function(fn, name, qualname, py::str(py::getattr(cls, "__module__")), opts.doc,
                         signature, annotations);
}

void add_method(py::handle cls, const char* name, std::function<void(py::object)> body,
                const MethodOptions& opts) {
    // The method takes only self; the C++ body gets it by value.
    py::cpp_function fn([body](py::object self) { body(std::move(self)); }, py::name(name),
                        py::arg("self"));
    py::setattr(cls, name, wrap_method(cls, name, fn, {"self"}, opts));
}

void add_decorated_method(py::handle cls, const char* name, py::handle decorator,
                          std::function<void(py::object, py::object)> body,
                          const MethodOptions& opts, const char* mock_param) {
    py::cpp_function fn(
        [body](py::object self, py::object mock) { body(std::move(self), std::move(mock)); },
        py::name(name), py::arg("self"), py::arg(mock_param));
    py::object wrapper = wrap_method(cls, name, fn, {"self", mock_param}, opts);
    // The decorator wraps the signed function. With a patch decorator, the mock it passes lands in
    // `mock_param`.
    py::setattr(cls, name, decorator(wrapper));
}

py::object print_patch() {
    // Used as a decorator, this replaces print while the test runs and passes the MagicMock as an
    // extra positional argument.
    return import_from("unittest.mock", "patch")("builtins.print");
}

// ------------------------------------------------------------- assertions

py::object call(py::handle self, const char* name) { return self.attr(name)(); }

bool assertions_enabled() {
    py::object flags = py::module_::import("sys").attr("flags");
    // sys.flags.optimize is 0 unless Python runs with -O, which is the same case in which assert
    // statements run.
    return eq(flags.attr("optimize"), py::int_(0));
}

void bare_assert(const std::function<bool()>& condition) {
    // Under -O the condition is never evaluated, just as an assert's expression is not.
    if (!assertions_enabled()) return;
    if (!condition()) {
        // A bare AssertionError with no message, as a plain assert statement gives.
        PyErr_SetNone(PyExc_AssertionError);
        throw py::error_already_set();
    }
}

py::object item(py::handle obj, Py_ssize_t i) {
    // Indexes through Python, so a negative i counts from the end of a list.
    return py::reinterpret_borrow<py::object>(obj)[py::int_(i)];
}

// -------------------------------------------------------------- fixtures

py::list int_list(std::initializer_list<long> values) {
    py::list out;
    for (long v : values) out.append(py::int_(v));
    return out;
}

py::list float_list(std::initializer_list<double> values) {
    py::list out;
    for (double v : values) out.append(py::float_(v));
    return out;
}

py::list repeat(long value, int times) {
    py::list out;
    // A `times` of zero or less gives an empty list.
    for (int i = 0; i < times; ++i) out.append(py::int_(value));
    return out;
}

py::list str_list(std::initializer_list<const char*> values) {
    py::list out;
    for (const char* v : values) out.append(py::str(v));
    return out;
}

py::list with_nan(const Namespace& ns, std::initializer_list<double> values) {
    py::object nan = ns("np").attr("nan");
    py::list out;
    for (double v : values) {
        // v != v holds only for NaN. Other values are cut to int, so {1, NAN, 2.7} gives [1,
        // np.nan, 2].
        if (v != v) {
            out.append(nan);
        } else {
            out.append(py::int_(static_cast<long>(v)));
        }
    }
    return out;
}

py::object frame(const Namespace& ns,
                 std::initializer_list<std::pair<const char*, py::list>> columns) {
    py::dict data;
    // The dict keeps insertion order, so the frame's columns follow the order given; a repeated
    // name keeps its first position but takes the last list.
    for (const auto& c : columns) data[py::str(c.first)] = c.second;
    return ns("pd").attr("DataFrame")(data);
}

py::list blobs(const Namespace& ns) {
    // The fixed random_state makes every run give the same 50 points in 3 features around 4
    // centres.
    return unpack(ns("make_blobs")(py::arg("n_samples") = 50, py::arg("n_features") = 3,
                                   py::arg("centers") = 4, py::arg("cluster_std") = 0.65,
                                   py::arg("shuffle") = true, py::arg("random_state") = 1),
                  2);
}

py::list falling_values() {
    // Gives [10, 5, 1, 0.9, 0.7, 0.5]: strictly falling, ints first, then floats.
    py::list out = int_list({10, 5, 1});
    for (double v : {0.9, 0.7, 0.5}) out.append(py::float_(v));
    return out;
}

std::pair<py::object, py::object> correlation_table(const Namespace& ns) {
    // Column b is exactly 3 times column a, so those two are perfectly correlated.
    py::object df = frame(ns, {{"a", int_list({1, 0, 1, 1, 3})},
                               {"b", int_list({3, 0, 3, 3, 9})},
                               {"c", int_list({4, 0, 0, 0, 0})},
                               {"d", int_list({1, 2, 8, 0, 0})}});
    auto col = [&df](const char* name) -> py::object { return df[py::str(name)]; };
    // Computed row by row with pandas arithmetic. Row 0 gives 0.2*1 + 0.3*3 - 0.2*4 + 5*1 = 5.3.
    py::object y = py::float_(0.2) * col("a") + py::float_(0.3) * col("b") -
                   py::float_(0.2) * col("c") + py::int_(5) * col("d");
    return {df, y};
}

std::pair<py::object, py::object> second_correlation_table(const Namespace& ns) {
    py::object df = frame(ns, {{"a", int_list({1, 0, 1, 1, 3})},
                               {"c", int_list({4, 0, 0, 0, 0})},
                               {"d", int_list({1, 2, 8, 0, 0})}});
    auto col = [&df](const char* name) -> py::object { return df[py::str(name)]; };
    // Column d is in the frame but not in y. Row 0 gives 0.2*1 - 0.2*4 = -0.6.
    py::object y = py::float_(0.2) * col("a") - py::float_(0.2) * col("c");
    return {df, y};
}

py::object product_country_frame(const Namespace& ns) {
    // All three columns have 20 rows. Country has 4 A, 8 B and 8 C. "Product copy" differs from
    // "Product" only at index 9 (Radio to TV) and index 11 (Radio to Comp).
    return frame(ns, {
        {"Product", str_list({"TV", "TV", "Comp", "TV", "TV", "Comp", "Comp", "Comp", "TV",
                              "Radio", "TV", "Radio", "Radio", "Radio", "Comp", "Comp", "TV",
                              "TV", "Radio", "TV"})},
        {"Country", str_list({"A", "A", "A", "A", "B", "B", "B", "B", "B", "B", "B", "B", "C",
                              "C", "C", "C", "C", "C", "C", "C"})},
        {"Product copy", str_list({"TV", "TV", "Comp", "TV", "TV", "Comp", "Comp", "Comp", "TV",
                                   "TV", "TV", "Comp", "Radio", "Radio", "Comp", "Comp", "TV",
                                   "TV", "Radio", "TV"})},
    });
}

// Joins the parts into one list, in the order given.
py::list concat(std::initializer_list<py::list> parts) {
    py::list out;
    for (const py::list& part : parts) {
        for (py::handle v : part) out.append(v);
    }
    return out;
}


// Fields are filled in step order, and last_step stops early, leaving the later fields None. Up to
// 4 fills n, X and z; 5 adds p; 6 adds y; any higher value adds weight. Every value depends on the
// draws following the seed in exactly this order.
Logistic logistic_fixture(const Namespace& ns, int last_step) {
    Logistic f{py::none(), py::none(), py::none(), py::none(), py::none(), py::none()};
    py::object np = ns("np");
    py::object random = np.attr("random");

    random.attr("seed")(1);
    f.n = py::int_(25);

    py::list ones;
    for (int i = 0; i < 25; ++i) ones.append(py::int_(1));
    py::list columns;  // built in this order: the draws fill column 1, then column 2
    columns.append(np.attr("array")(ones).attr("reshape")(f.n, 1));
    columns.append(random.attr("normal")(0.0, 1.0, f.n).attr("reshape")(f.n, 1));
    columns.append(random.attr("normal")(0.0, 1.0, f.n).attr("reshape")(f.n, 1));
    f.X = np.attr("hstack")(columns);

    py::object coefficients = np.attr("array")(py::make_tuple(1.0, 2.0, 3.0));
    py::object product = np.attr("dot")(f.X, coefficients);  // before the noise is drawn
    f.z = product + random.attr("normal")(0.0, 1.0, f.n);
    if (last_step <= 4) return f;

    py::float_ one(1.0);
    // The logistic function of z, always between 0 and 1. A z of 0 gives 0.5.
    f.p = one / (one + np.attr("exp")(-f.z));
    if (last_step <= 5) return f;

    // Called with 1 and p after the noise draw, so its values depend on the draws before it.
    f.y = ns("binom").attr("rvs")(1, f.p);
    if (last_step <= 6) return f;

    py::list rows;
    // Gives a 3x1 column, one row for each column of X: the ones column and the two drawn columns.
    for (double w : {0.75293624, 1.10997014, 1.04548006}) {
        py::list row;
        row.append(py::float_(w));
        rows.append(row);
    }
    f.weight = np.attr("array")(rows);
    return f;
}

}  // namespace testcase
}  // namespace vq
