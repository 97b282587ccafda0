// Calls of the host's callables with keyword names made once, and the host's
// tuple unpacking: one vectorcall per service a module calls.
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <cstddef>
#include <initializer_list>
#include <stdexcept>

#include "interop/convert.hpp"

namespace nimbrel::interop {

namespace py = pybind11;

// fn(*positional, **dict(zip(keywords, keyword_values))) without building the dict;
// `keywords` is a tuple of interned names (interned_names) or empty.
inline py::object call(py::handle fn, std::initializer_list<py::handle> positional,
                       py::handle keywords = py::handle(), std::initializer_list<py::handle> keyword_values = {}) {
    std::array<PyObject*, 20> args{};
    if (positional.size() + keyword_values.size() >= args.size()) throw std::length_error("too many call arguments");
    std::size_t n = 1;  // slot 0 is free for the callee (PY_VECTORCALL_ARGUMENTS_OFFSET)
    for (py::handle arg : positional) args[n++] = arg.ptr();
    for (py::handle arg : keyword_values) args[n++] = arg.ptr();
    return checked(PyObject_Vectorcall(fn.ptr(), args.data() + 1, positional.size() | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                       keywords ? keywords.ptr() : nullptr));
}

// A name of the module's globals as a function of the module reads it at the
// time of the call: what the host bound there, or NameError.
inline py::object global(py::handle globals, py::handle name) {
    PyObject* value = PyDict_GetItemWithError(globals.ptr(), name.ptr());
    if (value) return py::reinterpret_borrow<py::object>(value);
    if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name.ptr());
    throw py::error_already_set();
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

}  // namespace nimbrel::interop
