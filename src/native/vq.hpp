// The support layer: the few ways every varquel module talks to Python.
//
// Modules must behave like plain Python code as far as a caller, a test or a
// mock can tell, so printing, name lookup, imports, equality, formatting and
// error guards all go through the interpreter rather than through C++
// shortcuts. Keeping these rules here means each one is written and tested once.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <utility>

// Like PYBIND11_MODULE, except that an error raised while the module loads
// reaches the importer as it was raised (a ModuleNotFoundError stays one),
// rather than as pybind11's ImportError "initialization failed": a module
// fails to import exactly as its Python form would. Built on CPython's
// multi-phase initialisation alone, so it does not depend on pybind11's
// internal module-creation helpers, which change between releases; modules
// using it register no pybind11 classes and need none of their caching.
#ifdef Py_mod_multiple_interpreters
#define VQ_MODULE_SLOTS                                                                 \
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
#else
#define VQ_MODULE_SLOTS
#endif

#define VQ_MODULE(name, variable)                                                       \
    static void PYBIND11_CONCAT(vq_module_init_, name)(::pybind11::module_ &);                 \
    static int PYBIND11_CONCAT(vq_module_exec_, name)(PyObject * pm) {                         \
        try {                                                                                    \
            auto m = ::pybind11::reinterpret_borrow<::pybind11::module_>(pm);                    \
            PYBIND11_CONCAT(vq_module_init_, name)(m);                                         \
            return 0;                                                                            \
        } catch (::pybind11::error_already_set & e) {                                            \
            e.restore();                                                                         \
        } catch (const std::exception &e) {                                                      \
            PyErr_SetString(PyExc_ImportError, e.what());                                        \
        }                                                                                        \
        return -1;                                                                               \
    }                                                                                            \
    PYBIND11_PLUGIN_IMPL(name) {                                                                 \
        PYBIND11_CHECK_PYTHON_VERSION                                                            \
        static PyModuleDef_Slot slots[] = {                                                      \
            {Py_mod_exec, reinterpret_cast<void *>(&PYBIND11_CONCAT(vq_module_exec_, name))}, \
            VQ_MODULE_SLOTS{0, nullptr}};                                               \
        static PyModuleDef def{PyModuleDef_HEAD_INIT, PYBIND11_TOSTRING(name), nullptr, 0,      \
                               nullptr, slots, nullptr, nullptr, nullptr};                       \
        return PyModuleDef_Init(&def);                                                           \
    }                                                                                            \
    void PYBIND11_CONCAT(vq_module_init_, name)(::pybind11::module_ & (variable))

namespace vq {
namespace py = pybind11;

// ---------------------------------------------------------------- output

// builtins.<name>, fetched at every call so that a patched builtin is seen.
py::object builtin(const char* name);

// print(...) through the interpreter's print, looked up at call time.
template <class... A>
void print(A&&... args) {
    builtin("print")(std::forward<A>(args)...);
}

// ------------------------------------------------------ module namespaces

// A module's global namespace. Functions read module-level names through it
// at call time, so rebinding or patching a name in the module takes effect.
// Holds a deliberately leaked reference: module dicts live as long as the
// interpreter, and a C++ static py::object would be destroyed after it.
class Namespace {
public:
    void attach(py::module_& m);
    // The value bound to `name`; NameError when absent, as Python would say.
    py::object get(const char* name) const;
    py::object operator()(const char* name) const { return get(name); }
    void set(const char* name, py::handle value) const;
    py::dict dict() const;
    std::string module_name() const;

private:
    PyObject* dict_ = nullptr;
};

// ----------------------------------------------------------------- imports

// `import a.b.c` binds `a`; `import a.b.c as x` binds the submodule as x.
void import_module(const Namespace& ns, const char* module, const char* alias = nullptr);

// `from module import name`: ImportError (or ModuleNotFoundError for the
// module itself) with Python's own message.
py::object import_from(const char* module, const char* name);

// `from module import a, b, c`: binds the names one by one, so the names
// before a failing one stay bound, as in Python.
void from_import(const Namespace& ns, const char* module,
                 std::initializer_list<const char*> names);

// `from module import name as alias`.
void from_import_as(const Namespace& ns, const char* module, const char* name,
                    const char* alias);

// ---------------------------------------------------- Python semantics

// bool(a == b), the left operand's rich comparison first, as Python does.
bool eq(py::handle a, py::handle b);
// The result of `a <op> b` (Py_LT, Py_NE, ...) as Python gives it: element-wise
// for arrays and frames, unlike py::object's bool-returning operators.
py::object compare(py::handle a, py::handle b, int op);
// bool(x); raises what Python raises (ambiguous truth value of arrays, ...).
bool truth(py::handle x);
// `item in container`.
bool contains(py::handle container, py::handle item);
// str(x).
py::str str(py::handle x);
// a ** b, with the operands' own rules (numpy scalars warn rather than raise).
py::object power(py::handle a, py::handle b);
// template.format(args...). Never call this on text that holds user data.
template <class... A>
py::str format(const char* tmpl, A&&... args) {
    return py::str(tmpl).attr("format")(std::forward<A>(args)...);
}

// `a, b, ... = value` with n targets: the items as a list, or Python's own
// TypeError / ValueError when value is not iterable or holds another count.
py::list unpack(py::handle value, Py_ssize_t n);

// ------------------------------------------------------------------ errors

// Runs body; returns false when it raised an Exception-derived error (which
// is then dropped). KeyboardInterrupt, SystemExit and GeneratorExit pass.
bool guarded(const std::function<void()>& body);

// The same, and when the error is dropped, `cause` is set to describe(error)
// (left as it was otherwise).
bool guarded(const std::function<void()>& body, py::object& cause);

// What went wrong, in one line: the error's type name, ": " and the first
// non-blank line of its message, or the type name alone when the message is
// empty or cannot be read ("TypeError: ufunc 'isfinite' not supported ...").
py::str describe(const py::error_already_set& error);

// `with manager: body()`: __enter__, the body, then __exit__ with the
// body's Python error (type, value, traceback), which it may suppress by
// returning a true value, or with three Nones. A C++ error that is no Python
// error yet passes through after an __exit__ with three Nones.
void with(py::handle manager, const std::function<void()>& body);

// Raises `type(message)`, the message a Python str (formatted through
// Python, as every text the product shows).
[[noreturn]] void raise(PyObject* type, py::handle message);

// Raises `type(message)` from the Python error currently being handled, so
// the original error is kept as __cause__.
[[noreturn]] void raise_from(py::error_already_set& cause, PyObject* type,
                             const char* message);

// ----------------------------------------------------------------- classes

// A plain Python class made with type(): instances get a __dict__, bases are
// exactly `bases`, and __module__/__qualname__ are set explicitly.
py::object make_class(const char* name, py::tuple bases, const std::string& module,
                      py::object doc = py::none());

// One parameter of a Python-visible signature; `no_default()` marks a
// required parameter.
struct Param {
    const char* name;
    py::object default_value;
};
py::object no_default();
// inspect.Signature of positional-or-keyword parameters.
py::object signature(std::initializer_list<Param> params);

// A real Python function that calls `impl` (a C++ callable), with the given
// __name__, __qualname__, __module__, __doc__, __signature__ and
// __annotations__. Used where a builtin would not do: constructors (pybind11
// reserves the name __init__ for its own classes), introspected signatures,
// and test methods that the test runners collect.
py::object wrap_function(py::object impl, const std::string& name, const std::string& qualname,
                         const std::string& module, py::object doc = py::none(),
                         py::object signature = py::none(),
                         py::object annotations = py::none());

namespace detail {

// The Python parameter of one py::arg / py::arg_v annotation; nothing for
// the other extras (docstrings and the like).
template <class E>
void collect_param(py::list& params, const E& extra) {
    if constexpr (std::is_base_of_v<py::arg_v, E>) {
        params.append(py::make_tuple(extra.name, extra.value ? py::reinterpret_borrow<py::object>(extra.value)
                                                             : no_default()));
    } else if constexpr (std::is_base_of_v<py::arg, E>) {
        params.append(py::make_tuple(extra.name, no_default()));
    }
}

template <class T>
struct arity;
template <class R, class... A>
struct arity<R(A...)> : std::integral_constant<std::size_t, sizeof...(A)> {};

// inspect.Signature of (self, <params>): params holds (name, default) pairs.
py::object method_signature(const py::list& params);

}  // namespace detail

// Attaches a C++ function to a plain class as an ordinary method: a real
// Python function (see wrap_function) named <Class>.<name>, whose signature
// is `self` followed by the py::arg annotations (or `self` alone for a
// function of one argument). The C++ function takes `self` first.
template <class F, class... Extra>
void add_method(py::handle cls, const char* name, F&& f, Extra&&... extra) {
    std::string n(name);
    constexpr bool named_args = (std::is_base_of_v<py::arg, std::decay_t<Extra>> || ...);
    py::list params;
    (detail::collect_param(params, extra), ...);
    // pybind11 treats functions named __init__ or __setstate__ as constructors
    // of its own classes, so the inner function never carries those names
    std::string inner = (n == "__init__" || n == "__setstate__") ? n + "_impl" : n;
    py::cpp_function impl;
    if constexpr (named_args) {
        impl = py::cpp_function(std::forward<F>(f), py::name(inner.c_str()), py::arg("self"),
                                std::forward<Extra>(extra)...);
    } else {
        impl = py::cpp_function(std::forward<F>(f), py::name(inner.c_str()),
                                std::forward<Extra>(extra)...);
    }
    py::object signature = py::none();
    using Sig = py::detail::function_signature_t<std::remove_reference_t<F>>;
    if (named_args || detail::arity<Sig>::value == 1) signature = detail::method_signature(params);
    std::string qual = py::str(cls.attr("__qualname__")).cast<std::string>() + "." + n;
    py::setattr(cls, name,
                wrap_function(impl, n, qual, py::str(cls.attr("__module__")),
                              impl.attr("__doc__"), signature));
}

// ------------------------------------------------------ module functions

namespace detail {

template <class E>
inline constexpr bool is_doc_v = std::is_same_v<std::decay_t<E>, const char*> ||
                                 std::is_same_v<std::decay_t<E>, char*>;

template <class E>
void collect_doc(const char*& doc, const E& extra) {
    if constexpr (is_doc_v<E>) doc = extra;
}

// The extra as given, or the full docstring in place of the docstring.
template <class E>
decltype(auto) with_full_doc(E&& extra, const std::string& full) {
    if constexpr (is_doc_v<E>) {
        return full.c_str();
    } else {
        return std::forward<E>(extra);
    }
}

// "name(a, b=1)\n--\n\n": the block CPython reads a builtin's signature from
// (its __text_signature__) and strips from __doc__.
std::string text_signature(const char* name, const py::list& params);

}  // namespace detail

// m.def(name, f, extras...) for a module-level function whose signature
// help(), inspect.signature and a notebook's tooltips can read: the
// parameters and defaults of the py::arg annotations go into the docstring's
// signature block, and __doc__ stays the given docstring (None without one).
template <class F, class... Extra>
void def(py::module_& m, const char* name, F&& f, Extra&&... extra) {
    py::list params;
    (detail::collect_param(params, extra), ...);
    const char* doc = nullptr;
    (detail::collect_doc(doc, extra), ...);
    // pybind11 copies the docstring, so the local text may go afterwards
    const std::string full = detail::text_signature(name, params) + (doc ? doc : "");
    if constexpr ((detail::is_doc_v<Extra> || ...)) {
        m.def(name, std::forward<F>(f), detail::with_full_doc(std::forward<Extra>(extra), full)...);
    } else {
        m.def(name, std::forward<F>(f), std::forward<Extra>(extra)..., full.c_str());
    }
}

// ------------------------------------------------------------- numerics

// A float64 C-contiguous view of `obj` (copied only when it is not one).
py::array_t<double, py::array::c_style | py::array::forcecast> as_double_array(py::handle obj);

}  // namespace vq
