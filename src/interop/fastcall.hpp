// Calls in both directions through CPython's fast calling convention, for
// operations on a control loop's hot path: pybind11's dispatcher builds a new
// text object per parameter name on every call that passes keywords, which
// costs more than the operation itself.
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>

#include "interop/c_api.hpp"
#include "interop/convert.hpp"

namespace nimbrel::interop {

namespace py = pybind11;

// fn(*args[:nargs], **dict(zip(kwnames, args[nargs:]))); args[-1] is free for the callee.
inline py::object call_vector(py::handle fn, PyObject** args, std::size_t nargs, PyObject* kwnames) {
    return checked(PyObject_Vectorcall(fn.ptr(), args, nargs | PY_VECTORCALL_ARGUMENTS_OFFSET, kwnames));
}

// fn(*positional, **dict(zip(keywords, keyword_values))) without building the dict.
inline py::object call(py::handle fn, std::initializer_list<py::handle> positional,
                       py::handle keywords = py::handle(), std::initializer_list<py::handle> keyword_values = {}) {
    std::array<PyObject*, 20> args{};
    if (positional.size() + keyword_values.size() >= args.size()) throw std::length_error("too many call arguments");
    std::size_t n = 1;  // slot 0 is free for the callee (PY_VECTORCALL_ARGUMENTS_OFFSET)
    for (py::handle arg : positional) args[n++] = arg.ptr();
    for (py::handle arg : keyword_values) args[n++] = arg.ptr();
    PyObject* result = PyObject_Vectorcall(fn.ptr(), args.data() + 1,
                                           positional.size() | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                           keywords ? keywords.ptr() : nullptr);
    if (!result) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

// cls(*args[:nargs], **dict(zip(kwnames, args[nargs:]))) as type.__call__
// runs it for a plain class (metaclass type, no __new__ of its own, __init__ a
// Python function): object.__new__, then the class's __init__, with the
// keywords handed to __init__ as they are rather than through a new tuple and
// dict, which cost more than __init__'s own work. Any other class is called.
// `args[-1]` must be free for the callee (PY_VECTORCALL_ARGUMENTS_OFFSET).
inline py::object construct(py::handle cls, PyObject** args, std::size_t nargs, PyObject* kwnames) {
    static PyObject* const init_name = PyUnicode_InternFromString("__init__");
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    const auto is_python_function = [](PyObject* f) { return f != nullptr && PyFunction_Check(f); };
    if (Py_TYPE(cls.ptr()) != &PyType_Type || type->tp_new != PyBaseObject_Type.tp_new ||
        !is_python_function(_PyType_Lookup(type, init_name))) {
        return call_vector(cls, args, nargs, kwnames);
    }
    auto empty = py::reinterpret_steal<py::object>(PyTuple_New(0));
    py::object self = checked(type->tp_new(type, empty.ptr(), nullptr));
    // Looked up again as slot_tp_init does: the allocation may have run finalizers.
    PyObject* init = _PyType_Lookup(Py_TYPE(self.ptr()), init_name);
    if (!is_python_function(init)) {
        auto positional = py::reinterpret_steal<py::tuple>(PyTuple_New(static_cast<Py_ssize_t>(nargs)));
        for (std::size_t i = 0; i < nargs; ++i) PyTuple_SET_ITEM(positional.ptr(), i, Py_NewRef(args[i]));
        py::dict keywords;
        const Py_ssize_t count = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
        for (Py_ssize_t k = 0; k < count; ++k) keywords[PyTuple_GET_ITEM(kwnames, k)] = args[nargs + k];
        if (Py_TYPE(self.ptr())->tp_init(self.ptr(), positional.ptr(), keywords.ptr()) < 0) throw py::error_already_set();
        return self;
    }
    auto keep = py::reinterpret_borrow<py::object>(init);
    PyObject* const saved = args[-1];
    args[-1] = self.ptr();  // __init__(self, *args, **keywords)
    PyObject* result = PyObject_Vectorcall(init, args - 1, (nargs + 1) | PY_VECTORCALL_ARGUMENTS_OFFSET, kwnames);
    args[-1] = saved;
    py::object returned = checked(result);
    if (!returned.is_none()) {
        PyErr_Format(PyExc_TypeError, "__init__() should return None, not '%.200s'", Py_TYPE(returned.ptr())->tp_name);
        throw py::error_already_set();
    }
    return self;
}

// `a, b, ... = value` with the host's messages.
template <std::size_t N>
std::array<py::object, N> unpack(py::handle value) {
    std::array<py::object, N> items;
    if (PyTuple_CheckExact(value.ptr()) && PyTuple_GET_SIZE(value.ptr()) == static_cast<Py_ssize_t>(N)) {
        for (std::size_t i = 0; i < N; ++i) items[i] = py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(value.ptr(), i));
        return items;
    }
    PyObject* iterator = PyObject_GetIter(value.ptr());
    if (!iterator) {
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %s object", Py_TYPE(value.ptr())->tp_name);
        }
        throw py::error_already_set();
    }
    auto it = py::reinterpret_steal<py::object>(iterator);
    for (std::size_t i = 0; i < N; ++i) {
        PyObject* item = PyIter_Next(it.ptr());
        if (!item) {
            if (!PyErr_Occurred()) {
                PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected %zu, got %zu)", N, i);
            }
            throw py::error_already_set();
        }
        items[i] = py::reinterpret_steal<py::object>(item);
    }
    PyObject* extra = PyIter_Next(it.ptr());
    if (extra) {
        Py_DECREF(extra);
        PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zu)", N);
        throw py::error_already_set();
    }
    if (PyErr_Occurred()) throw py::error_already_set();
    return items;
}

struct Parameter {
    const char* name;
    py::object default_value;  // empty: required
};

// Binds positional and keyword arguments to N parameters with the host's rules
// and texts; the first `positional` parameters may be given by position.
template <std::size_t N>
class Signature {
public:
    Signature(const char* function, std::array<Parameter, N> parameters, std::size_t positional = N)
        : function_(function), positional_(positional) {
        for (std::size_t i = 0; i < N; ++i) {
            names_[i] = py::reinterpret_steal<py::str>(PyUnicode_InternFromString(parameters[i].name));
            defaults_[i] = std::move(parameters[i].default_value);
            if (!defaults_[i] && i < positional_) ++required_;
        }
    }

    // Borrowed references to the arguments, defaults filled in.
    std::array<PyObject*, N> bind(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) const {
        std::array<PyObject*, N> bound{};
        if (nargs > static_cast<Py_ssize_t>(positional_)) too_many_positional(nargs);
        for (Py_ssize_t i = 0; i < nargs; ++i) bound[i] = args[i];
        const Py_ssize_t keywords = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
        for (Py_ssize_t k = 0; k < keywords; ++k) {
            PyObject* name = PyTuple_GET_ITEM(kwnames, k);
            const std::size_t i = index_of(name);
            if (bound[i]) fail("{}() got multiple values for argument '{}'", names_[i]);
            bound[i] = args[nargs + k];
        }
        for (std::size_t i = 0; i < N; ++i) {
            if (!bound[i]) {
                if (!defaults_[i]) missing(bound);
                bound[i] = defaults_[i].ptr();
            }
        }
        return bound;
    }

    // "name(a, b=0.0, ...)\n--\n\n" + summary: the host's signature text.
    std::string doc(const char* summary) const {
        std::string text = function_;
        text += "(";
        for (std::size_t i = 0; i < N; ++i) {
            if (i) text += ", ";
            if (i == positional_) text += "*, ";
            text += names_[i].template cast<std::string>();
            if (defaults_[i]) text += "=" + py::repr(defaults_[i]).template cast<std::string>();
        }
        return text + ")\n--\n\n" + summary;
    }

private:
    std::size_t index_of(PyObject* name) const {
        for (std::size_t i = 0; i < N; ++i) {
            if (names_[i].ptr() == name) return i;
        }
        for (std::size_t i = 0; i < N; ++i) {
            const int equal = PyObject_RichCompareBool(names_[i].ptr(), name, Py_EQ);
            if (equal < 0) throw py::error_already_set();
            if (equal) return i;
        }
        fail("{}() got an unexpected keyword argument '{}'", py::handle(name));
    }

    [[noreturn]] void too_many_positional(Py_ssize_t given) const {
        const std::string fmt = required_ == positional_ ? "{}() takes {} positional arguments but {} were given"
                                                         : "{}() takes from {} to {} positional arguments but {} were given";
        py::str text = required_ == positional_ ? py::str(fmt).format(function_, positional_, given)
                                                : py::str(fmt).format(function_, required_, positional_, given);
        PyErr_SetObject(PyExc_TypeError, text.ptr());
        throw py::error_already_set();
    }

    [[noreturn]] void missing(const std::array<PyObject*, N>& bound) const {
        py::list names;
        for (std::size_t i = 0; i < N; ++i) {
            if (!bound[i] && !defaults_[i]) names.append(py::repr(names_[i]));
        }
        const std::size_t count = names.size();
        std::string listed;
        for (std::size_t i = 0; i < count; ++i) {
            if (i) listed += (i + 1 == count) ? (count > 2 ? ", and " : " and ") : ", ";
            listed += py::str(names[i]).cast<std::string>();
        }
        py::str text = py::str("{}() missing {} required positional argument{}: {}")
                           .format(function_, count, count == 1 ? "" : "s", listed);
        PyErr_SetObject(PyExc_TypeError, text.ptr());
        throw py::error_already_set();
    }

    [[noreturn]] void fail(const char* fmt, py::handle name) const {
        py::str text = py::str(fmt).format(function_, name);
        PyErr_SetObject(PyExc_TypeError, text.ptr());
        throw py::error_already_set();
    }

    const char* function_;
    std::size_t positional_;
    std::size_t required_ = 0;
    std::array<py::str, N> names_;
    std::array<py::object, N> defaults_;
};

// Adds `function` to the module as a built-in function with the fast calling
// convention; `Impl` is called with the bound arguments and owns the state it needs.
template <class Impl>
void def_fastcall(py::module_& m, const char* name, const char* summary, std::shared_ptr<Impl> impl) {
    struct Holder {
        std::shared_ptr<Impl> impl;
        std::string doc;
        PyMethodDef def{};
    };
    auto* holder = new Holder{impl, impl->signature.doc(summary), {}};
    holder->def.ml_name = name;
    holder->def.ml_flags = METH_FASTCALL | METH_KEYWORDS;
    holder->def.ml_doc = holder->doc.c_str();
    holder->def.ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(
        +[](PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) -> PyObject* {
            auto* h = static_cast<Holder*>(PyCapsule_GetPointer(self, nullptr));
            return guarded<PyObject*>(nullptr, [&] {
                return h->impl->call(h->impl->signature.bind(args, nargs, kwnames)).release().ptr();
            });
        }));
    py::capsule owner(holder, [](void* p) { delete static_cast<Holder*>(p); });
    PyObject* function = PyCFunction_NewEx(&holder->def, owner.ptr(), m.attr("__name__").ptr());
    if (!function) throw py::error_already_set();
    m.attr(name) = py::reinterpret_steal<py::object>(function);
}

// def_fastcall for a function whose body is a lambda of the bound arguments
// (borrowed references, defaults filled in).
template <std::size_t N, class Body>
void def_function(py::module_& m, const char* name, Parameter (&&parameters)[N], const char* summary, Body body) {
    struct Impl {
        Signature<N> signature;
        Body body;
        py::object call(const std::array<PyObject*, N>& args) const { return py::object(body(args)); }
    };
    std::array<Parameter, N> list;
    for (std::size_t i = 0; i < N; ++i) list[i] = std::move(parameters[i]);
    def_fastcall(m, name, summary, std::make_shared<Impl>(Impl{Signature<N>(name, std::move(list)), std::move(body)}));
}

}  // namespace nimbrel::interop
