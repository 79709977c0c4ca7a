// Support for the shipped self-check modules: unittest.TestCase classes whose
// checks are C++ functions.
//
// The classes must look like ones written in Python to every runner that
// meets them: the standard unittest runner, `python -m unittest`, and pytest
// (which reads a test method's __dict__ and signature, neither of which a
// builtin function has). Fixtures, assertions and imports keep Python's
// semantics: assertions are the case's own methods looked up on the instance,
// a bare `assert` honours `python -O`, random fixtures draw from numpy's
// global generator, and a guarded import drops only ModuleNotFoundError.
#pragma once

#include <vq.hpp>

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

// The support layer is built without pybind11's hidden visibility; keep these
// helpers hidden too, since they hold pybind11 objects.
#if defined(__GNUC__)
#define VQ_TESTCASE_HIDDEN __attribute__((visibility("hidden")))
#else
#define VQ_TESTCASE_HIDDEN
#endif

namespace vq {
namespace testcase VQ_TESTCASE_HIDDEN {

// ----------------------------------------------------------------- imports

// try:
//     <guarded>
// except ModuleNotFoundError:
//     pass
// finally:
//     <always>
// Any other error of `guarded` is kept, `always` runs, then the kept error is
// raised again. An error of `always` wins, with the kept one as its context.
void guarded_imports(const std::function<void()>& guarded, const std::function<void()>& always);

// ----------------------------------------------------------------- classes

// class <name>(TestCase): with TestCase read from the module namespace now,
// __module__ the module's name and the given docstring.
py::object make_case_class(const Namespace& ns, const char* name, py::object doc = py::none());

struct MethodOptions {
    py::object doc = py::none();   // __doc__ of the method
    bool returns_none = false;     // carries the annotation `-> None`
};

// Wraps the builtin `fn` as the method `name` of `cls`: a plain Python
// function that calls `fn` with its arguments, with __name__, __qualname__,
// __module__, __doc__, __annotations__ and a __signature__ of the parameters
// `params`. Unlike a builtin it binds to instances, has a __dict__ (pytest
// reads it) and is a types.FunctionType (unittest's loader requires one when
// a test is named as module.Class.method). Returns it without attaching it.
py::object wrap_method(py::handle cls, const char* name, py::object fn,
                       const std::vector<std::string>& params, const MethodOptions& opts = {});

// A check or fixture method taking only the instance; attached in call order,
// so the class lists its methods in the order they are added.
void add_method(py::handle cls, const char* name, std::function<void(py::object)> body,
                const MethodOptions& opts = {});

// A method under a decorator that passes one extra positional argument, such
// as unittest.mock.patch("builtins.print"): the class holds decorator(wrapper),
// and the body receives (self, mock). `mock_param` names that parameter in the
// signature.
void add_decorated_method(py::handle cls, const char* name, py::handle decorator,
                          std::function<void(py::object, py::object)> body,
                          const MethodOptions& opts = {}, const char* mock_param = "mock_print");

// A new unittest.mock.patch("builtins.print") decorator.
py::object print_patch();

// ------------------------------------------------------------- assertions

// self.<assertion>(args...), looked up on the instance at call time.
template <class... A>
void check(py::handle self, const char* assertion, A&&... args) {
    self.attr(assertion)(std::forward<A>(args)...);
}

// self.<name>(), e.g. a check calling self.setUp() again.
py::object call(py::handle self, const char* name);

// True unless Python runs with -O (sys.flags.optimize > 0).
bool assertions_enabled();

// `assert <condition>`: under -O the condition is not even evaluated;
// otherwise a false condition raises a bare AssertionError.
void bare_assert(const std::function<bool()>& condition);

// obj[i] through Python, so a short sequence raises IndexError.
py::object item(py::handle obj, Py_ssize_t i);


// -------------------------------------------------------------- fixtures

// Fixture lists written out literally: Python ints or floats, `[value] * times`,
// and the concatenation `a + b + ...` of lists.
py::list int_list(std::initializer_list<long> values);
py::list float_list(std::initializer_list<double> values);
py::list repeat(long value, int times);
py::list concat(std::initializer_list<py::list> parts);
py::list str_list(std::initializer_list<const char*> values);
// Whole numbers as Python ints, NaN as the module's np.nan.
py::list with_nan(const Namespace& ns, std::initializer_list<double> values);
// pd.DataFrame({name: column, ...}) in the given column order, through the module's pd.
py::object frame(const Namespace& ns,
                 std::initializer_list<std::pair<const char*, py::list>> columns);
// features, target = make_blobs(n_samples=50, n_features=3, centers=4,
// cluster_std=0.65, shuffle=True, random_state=1), through the module's make_blobs.
py::list blobs(const Namespace& ns);
// 10, 5, 1, 0.9, 0.7, 0.5: three ints, then three floats.
py::list falling_values();
// The correlation checks' table a, b = 3a, c, d (5 rows) and its target
// 0.2a + 0.3b - 0.2c + 5d.
std::pair<py::object, py::object> correlation_table(const Namespace& ns);
// Its columns a, c, d and the target 0.2a - 0.2c.
std::pair<py::object, py::object> second_correlation_table(const Namespace& ns);
// The 20-row table of the chi-square checks: "Product", "Country", "Product copy".
py::object product_country_frame(const Namespace& ns);

// The seeded logistic sample shared by the self-checks, built with the
// module's `np` and `binom` (looked up now). Steps:
//   1 np.random.seed(1)   2 n = 25
//   3 X = np.hstack([ones(int), normal(0.0, 1.0, n), normal(0.0, 1.0, n)] as n x 1 columns)
//   4 z = np.dot(X, [1.0, 2.0, 3.0]) + np.random.normal(0.0, 1.0, n)
//   5 p = 1.0 / (1.0 + np.exp(-z))   6 y = binom.rvs(1, p)
//   7 weight = np.array([[0.75293624], [1.10997014], [1.04548006]])
// `last_step` stops after that step (4, 6 or 7); later fields stay None.
struct Logistic {
    py::object n, X, z, p, y, weight;
};
Logistic logistic_fixture(const Namespace& ns, int last_step = 7);

}  // namespace testcase
}  // namespace vq
