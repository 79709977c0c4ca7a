/*
 * Carries out the support layer's contract by passing each operation to the interpreter's own C
 * API or builtins and turning every failed call into py::error_already_set. Namespace holds one
 * module dict as a raw pointer, and attach() must run before get, set, dict or module_name, since
 * dict_ starts null. The import helpers, unpack, describe and the error guards build the messages
 * that Python itself gives. guarded catches what the other helpers throw, and describe reduces it
 * to one line. make_class, signature and wrap_function build the class, signature and function
 * objects that the header's add_method and def templates attach.
 */
#include "vq.hpp"

namespace vq {

py::object builtin(const char* name) {
    // The import is served from sys.modules after the first call, but the attribute is read fresh
    // each time, so a patched builtin is seen.
    return py::module_::import("builtins").attr(name);
}

// ------------------------------------------------------ module namespaces

void Namespace::attach(py::module_& m) {
    py::dict d = m.attr("__dict__");
    // release() hands the dict's reference to dict_ without a matching decrement, so the pointer
    // stays valid however long the Namespace lives.
    dict_ = d.release().ptr();  // intentionally never released
}

py::object Namespace::get(const char* name) const {
    // A null result with no error pending means the name is absent; a pending error from the
    // lookup is passed on instead of being replaced by the NameError.
    PyObject* v = PyDict_GetItemString(dict_, name);
    if (v == nullptr) {
        if (PyErr_Occurred()) throw py::error_already_set();
        PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
        throw py::error_already_set();
    }
    // The dict item is borrowed, so the returned object takes a reference of its own.
    return py::reinterpret_borrow<py::object>(v);
}

void Namespace::set(const char* name, py::handle value) const {
    if (PyDict_SetItemString(dict_, name, value.ptr()) != 0) throw py::error_already_set();
}

py::dict Namespace::dict() const { return py::reinterpret_borrow<py::dict>(dict_); }

std::string Namespace::module_name() const { return get("__name__").cast<std::string>(); }

// ----------------------------------------------------------------- imports

void import_module(const Namespace& ns, const char* module, const char* alias) {
    py::module_ sub = py::module_::import(module);  // the leaf module
    if (alias != nullptr) {
        ns.set(alias, sub);
        return;
    }
    // Without an alias, a dotted name binds its first component, as Python does: "os.path" resizes
    // to "os" at the dot and binds os to that already loaded package.
    std::string top(module);
    auto dot = top.find('.');
    if (dot == std::string::npos) {
        ns.set(module, sub);
    } else {
        top.resize(dot);
        ns.set(top.c_str(), py::module_::import(top.c_str()));
    }
}

py::object import_from(const char* module, const char* name) {
    py::object imp = builtin("__import__");
    // A non-empty fromlist makes __import__ return the named module itself rather than its top
    // package, and import a submodule called `name` if one exists; level 0 means an absolute
    // import.
    py::object mod = imp(module, py::none(), py::none(), py::make_tuple(name), 0);
    PyObject* v = PyObject_GetAttrString(mod.ptr(), name);
    if (v != nullptr) return py::reinterpret_steal<py::object>(v);
    // Only a missing attribute becomes ImportError; any other error from the attribute read
    // propagates unchanged.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    py::object file = py::getattr(mod, "__file__", py::none());
    // A module without __file__, such as a builtin one, reads "unknown location" and gets path
    // None on the error.
    std::string where = file.is_none() ? std::string("unknown location")
                                       : py::str(file).cast<std::string>();
    std::string msg = std::string("cannot import name '") + name + "' from '" + module +
                      "' (" + where + ")";
    py::object err = py::reinterpret_borrow<py::object>(PyExc_ImportError)(
        msg, py::arg("name") = module, py::arg("path") = file);
    // The ready-made instance is raised as is, keeping its name and path attributes.
    PyErr_SetObject(PyExc_ImportError, err.ptr());
    throw py::error_already_set();
}

void from_import(const Namespace& ns, const char* module,
                 std::initializer_list<const char*> names) {
    // Each name is bound before the next import is tried, so a failure leaves the earlier names in
    // place.
    for (const char* n : names) ns.set(n, import_from(module, n));
}

void from_import_as(const Namespace& ns, const char* module, const char* name,
                    const char* alias) {
    ns.set(alias, import_from(module, name));
}

// ---------------------------------------------------- Python semantics

bool eq(py::handle a, py::handle b) { return truth(compare(a, b, Py_EQ)); }

py::object compare(py::handle a, py::handle b, int op) {
    PyObject* r = PyObject_RichCompare(a.ptr(), b.ptr(), op);
    if (r == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

py::object power(py::handle a, py::handle b) {
    // Py_None as the third operand means no modulus, the plain ** operator.
    PyObject* r = PyNumber_Power(a.ptr(), b.ptr(), Py_None);
    if (r == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

bool truth(py::handle x) {
    // PyObject_IsTrue gives -1 when __bool__ or __len__ raises, as numpy arrays of several
    // elements do.
    int t = PyObject_IsTrue(x.ptr());
    if (t < 0) throw py::error_already_set();
    return t == 1;
}

bool contains(py::handle container, py::handle item) {
    int t = PySequence_Contains(container.ptr(), item.ptr());
    if (t < 0) throw py::error_already_set();
    return t == 1;
}

py::str str(py::handle x) { return py::str(x); }

py::list unpack(py::handle value, Py_ssize_t n) {
    PyTypeObject* type = Py_TYPE(value.ptr());
    // This mirrors Python's test: a type with neither tp_iter nor sequence support cannot be
    // iterated, so it fails before any iteration starts.
    if (type->tp_iter == nullptr && !PySequence_Check(value.ptr())) {
        PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", type->tp_name);
        throw py::error_already_set();
    }
    py::list items;
    py::iterator it = py::iter(value);
    for (; it != py::iterator::sentinel(); ++it) {
        // The count is checked before each append, so at most n+1 items are drawn and an endless
        // iterator still stops. With n=2, [1, 2, 3] fails on the third item with "too many values
        // to unpack (expected 2)"; [1] gives "not enough values to unpack (expected 2, got 1)".
        if (static_cast<Py_ssize_t>(py::len(items)) == n) {
            PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", n);
            throw py::error_already_set();
        }
        items.append(*it);
    }
    const Py_ssize_t got = static_cast<Py_ssize_t>(py::len(items));
    if (got != n) {
        PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected %zd, got %zd)", n,
                     got);
        throw py::error_already_set();
    }
    return items;
}

// ------------------------------------------------------------------ errors

namespace {

// guarded(), describing a dropped error into `cause` when one is given.
bool run_guarded(const std::function<void()>& body, py::object* cause) {
    try {
        body();
        return true;
    } catch (py::error_already_set& e) {
        // KeyboardInterrupt, SystemExit and GeneratorExit derive only from BaseException, so they
        // are rethrown with their error state intact.
        if (!e.matches(PyExc_Exception)) throw;
        if (cause) *cause = describe(e);
        return false;
    } catch (py::builtin_exception& e) {
        // pybind11's own casting and conversion errors stand for Exception
        // subclasses; raised as the Python error they stand for, they are
        // described as one
        if (cause) {
            // set_error raises the matching Python error, and constructing error_already_set
            // fetches and clears it, so no error is left pending. Without a cause the exception is
            // simply dropped.
            e.set_error();
            py::error_already_set error;
            *cause = describe(error);
        }
        return false;
    } catch (std::exception& e) {
        // Any other C++ exception has no Python type, so it is described as a RuntimeError
        // carrying what().
        if (cause) *cause = py::str("RuntimeError: ") + py::str(e.what());
        return false;
    }
}

}  // namespace

bool guarded(const std::function<void()>& body) { return run_guarded(body, nullptr); }

bool guarded(const std::function<void()>& body, py::object& cause) {
    return run_guarded(body, &cause);
}

py::str describe(const py::error_already_set& error) {
    py::str kind = py::str(error.type().attr("__name__"));
    py::object first = py::none();
    // a message that cannot be read leaves the type name alone
    guarded([&] {
        for (py::handle line : py::str(error.value()).attr("splitlines")()) {
            py::str stripped = line.attr("strip")();
            if (py::len(stripped) > 0) {
                first = stripped;
                break;
            }
        }
    });
    if (first.is_none()) return kind;
    return py::str("{}: {}").format(kind, first);
}

void with(py::handle manager, const std::function<void()>& body) {
    // __exit__ is looked up before __enter__ runs, as the with statement does, so a manager
    // without it fails before entering.
    py::object exit = manager.attr("__exit__");
    manager.attr("__enter__")();
    try {
        body();
    } catch (py::error_already_set& e) {
        // A true return from __exit__ suppresses the error and the body counts as finished;
        // otherwise the same error is rethrown. An error raised inside __exit__ replaces it.
        if (truth(exit(e.type(), e.value(), e.trace()))) return;
        throw;
    } catch (...) {
        exit(py::none(), py::none(), py::none());
        throw;
    }
    exit(py::none(), py::none(), py::none());
}

void raise(PyObject* type, py::handle message) {
    // Given a non-exception value, PyErr_SetObject calls type(message) when the error is
    // normalised.
    PyErr_SetObject(type, message.ptr());
    throw py::error_already_set();
}

void raise_from(py::error_already_set& cause, PyObject* type, const char* message) {
    // py::raise_from sets the new error with the handled one as its __cause__; the throw then
    // carries it out as a C++ exception.
    py::raise_from(cause, type, message);
    throw py::error_already_set();
}

// ----------------------------------------------------------------- classes

py::object make_class(const char* name, py::tuple bases, const std::string& module,
                      py::object doc) {
    py::dict ns;
    ns["__module__"] = py::str(module);
    ns["__qualname__"] = py::str(name);
    ns["__doc__"] = doc;
    py::object type = builtin("type");
    // The dict becomes the class body, so __module__, __qualname__ and __doc__ are set without an
    // __init__ or any other member.
    return type(py::str(name), bases, ns);
}

py::object no_default() {
    // The sentinel is compared by identity in text_signature to tell required parameters from ones
    // with a default.
    return py::module_::import("inspect").attr("Parameter").attr("empty");
}

py::object signature(std::initializer_list<Param> params) {
    py::object inspect = py::module_::import("inspect");
    py::object parameter = inspect.attr("Parameter");
    py::object kind = parameter.attr("POSITIONAL_OR_KEYWORD");
    py::list list;
    for (const Param& p : params) {
        // inspect.Signature rejects a required parameter after a defaulted one, so callers must
        // list the required parameters first.
        list.append(parameter(p.name, kind, py::arg("default") = p.default_value));
    }
    return inspect.attr("Signature")(list);
}

namespace detail {

py::object method_signature(const py::list& params) {
    py::object inspect = py::module_::import("inspect");
    py::object parameter = inspect.attr("Parameter");
    py::object kind = parameter.attr("POSITIONAL_OR_KEYWORD");
    py::list list;
    // self comes first with no default, so every method signature starts with the instance.
    list.append(parameter("self", kind));
    for (py::handle p : params) {
        // Each entry is a (name, default) tuple as collect_param builds it.
        list.append(parameter(p[py::int_(0)], kind, py::arg("default") = p[py::int_(1)]));
    }
    return inspect.attr("Signature")(list);
}

std::string text_signature(const char* name, const py::list& params) {
    // Defaults are written as their repr, which inspect reads back with
    // ast.literal_eval: numbers, text, None, True and False all round-trip.
    py::list parts;
    // With name "f" and params [("a", empty), ("b", 1)] the result is "f(a, b=1)\n--\n\n".
    for (py::handle p : params) {
        py::object param_name = p[py::int_(0)];
        py::object value = p[py::int_(1)];
        if (value.is(no_default())) {
            parts.append(param_name);
        } else {
            parts.append(py::str(param_name) + py::str("=") + py::repr(value));
        }
    }
    return std::string(name) + "(" + py::str(", ").attr("join")(parts).cast<std::string>() +
           ")\n--\n\n";
}

}  // namespace detail

py::object wrap_function(py::object impl, const std::string& name, const std::string& qualname,
                         const std::string& module, py::object doc, py::object signature,
                         py::object annotations) {
    // functools.partialmethod over a builtin (which does not bind by itself)
    // yields, when read through the descriptor protocol, a plain Python
    // function that passes its arguments on: a real function, so it binds as a
    // method, unittest's loader accepts it by dotted name, pytest reads its
    // __dict__ and mock.patch can wrap it.
    py::object fn = py::module_::import("functools")
                        .attr("partialmethod")(impl)
                        .attr("__get__")(py::none(), builtin("object"));
    // The descriptor's result is checked, because everything below relies on function attributes
    // such as a writable __dict__.
    if (!py::isinstance(fn, py::module_::import("types").attr("FunctionType"))) {
        throw py::type_error("functools.partialmethod did not give a function");
    }
    py::getattr(fn, "__dict__").attr("clear")();  // drop partialmethod's bookkeeping
    py::setattr(fn, "__name__", py::str(name));
    py::setattr(fn, "__qualname__", py::str(qualname));
    py::setattr(fn, "__module__", py::str(module));
    py::setattr(fn, "__doc__", doc);
    // None becomes an empty dict, so __annotations__ is always a dict.
    py::setattr(fn, "__annotations__", annotations.is_none() ? py::dict() : annotations);
    if (!signature.is_none()) py::setattr(fn, "__signature__", signature);
    return fn;
}

// ------------------------------------------------------------- numerics

py::array_t<double, py::array::c_style | py::array::forcecast> as_double_array(py::handle obj) {
    // the converting constructor raises the numeric library's error on failure
    return py::array_t<double, py::array::c_style | py::array::forcecast>(
        py::reinterpret_borrow<py::object>(obj));
}

}  // namespace vq
