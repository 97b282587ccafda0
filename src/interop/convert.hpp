// Argument conversion with the host's rules, and the small C API wrappers
// every module needs.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel::interop {

namespace py = pybind11;

// A new reference from the C API, or its pending error thrown.
inline py::object checked(PyObject* result) {
    if (result == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

// An interned text: a name compared by identity in attribute, dict and keyword lookups.
inline py::str interned(const char* text) {
    PyObject* name = PyUnicode_InternFromString(text);
    if (name == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(name);
}

inline py::str interned(std::string_view text) { return interned(std::string(text).c_str()); }

// A tuple of interned names, e.g. the keyword names of a vectorcall.
inline py::tuple interned_names(std::initializer_list<const char*> list) {
    py::tuple tuple(list.size());
    std::size_t i = 0;
    for (const char* name : list) tuple[i++] = interned(name);
    return tuple;
}

// `left <op> right` (Py_EQ, Py_LT, ...) tested for truth, as the host's
// comparisons and `in` test it; the comparison's own error is raised.
inline bool compare(py::handle left, py::handle right, int op) {
    const int result = PyObject_RichCompareBool(left.ptr(), right.ptr(), op);
    if (result < 0) throw py::error_already_set();
    return result == 1;
}

// Raises a built-in exception with a fixed text.
[[noreturn]] inline void raise_text(PyObject* type, const char* text) {
    PyErr_SetString(type, text);
    throw py::error_already_set();
}

// float(value) as a double, with the host's TypeError for what is no real number.
inline double real_number(py::handle value) {
    const double result = PyFloat_AsDouble(value.ptr());
    if (result == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return result;
}

// operator.index(value) as a 64-bit integer; OverflowError beyond.
inline std::int64_t int64_of(py::handle value) {
    const py::object index = checked(PyNumber_Index(value.ptr()));
    const long long result = PyLong_AsLongLong(index.ptr());
    if (result == -1 && PyErr_Occurred()) throw py::error_already_set();
    return result;
}

// operator.index(value) as a 64-bit integer; beyond that range an
// OverflowError that names the argument.
inline std::int64_t int64_of(py::handle value, const char* name) {
    const py::object index = checked(PyNumber_Index(value.ptr()));
    int overflow = 0;
    const long long result = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (result == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow) {
        PyErr_Format(PyExc_OverflowError, "%s out of range (must fit in 64 bits): %R", name, index.ptr());
        throw py::error_already_set();
    }
    return result;
}

// The low 64 bits of an integer, as the host's `value & (2**64 - 1)` gives
// them: every bit field of an identifier lies there, whatever the integer's size.
inline std::uint64_t low64_of(py::handle value) {
    static PyObject* const mask = PyLong_FromUnsignedLongLong(~0ULL);  // kept for the process's life
    const py::object low = checked(PyNumber_And(value.ptr(), mask));
    const unsigned long long result = PyLong_AsUnsignedLongLong(low.ptr());
    if (result == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw py::error_already_set();
    return result;
}

// An integer object as a 64-bit value, or nullopt beyond that range.
inline std::optional<std::int64_t> int64_within(py::handle integer) {
    int overflow = 0;
    const long long result = PyLong_AsLongLongAndOverflow(integer.ptr(), &overflow);
    if (result == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow) return std::nullopt;
    return result;
}

// The integer a value stands for, or nullopt when it is no integer (or too
// wide for 64 bits, which no field of a frame takes).
inline std::optional<std::int64_t> integer_of(py::handle value) {
    PyObject* index = PyNumber_Index(value.ptr());
    if (index == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
        PyErr_Clear();
        return std::nullopt;
    }
    return int64_within(py::reinterpret_steal<py::object>(index));
}

// float(value) as a double, or nullopt where the host's float() fails with one
// of `passed` (cleared): for checks that leave such a value to its first use.
inline std::optional<double> real_number_unless(py::handle value, std::initializer_list<PyObject*> passed) {
    const double result = PyFloat_AsDouble(value.ptr());
    if (result == -1.0 && PyErr_Occurred()) {
        for (PyObject* error : passed) {
            if (PyErr_ExceptionMatches(error)) {
                PyErr_Clear();
                return std::nullopt;
            }
        }
        throw py::error_already_set();
    }
    return result;
}

}  // namespace nimbrel::interop
