/*
 * Implements the helpers declared in teleop_support.hpp following Python's own error rules. The
 * quaternion and pair unpackers raise the TypeError or ValueError that Python unpacking would.
 * try_real and pose_not_finite clear conversion errors instead of raising, so a malformed pose is
 * only rejected by the code that later reads it. Both unpackers use an exact tuple directly and
 * turn any other iterable into a new tuple first.
 */
#include "teleop_support.hpp"

#include <cmath>

namespace nimbrel::velmorat {

// The result always has exactly four items, in the order the sequence gave them, ready to be
// passed as positional arguments to a quaternion helper.
py::tuple quaternion_arguments(py::handle orientation_xyzw) {
    // A tuple is its own argument tuple; anything else is unpacked as f(*q) would.
    auto values = PyTuple_CheckExact(orientation_xyzw.ptr())
                      ? py::reinterpret_borrow<py::tuple>(orientation_xyzw)
                      : io::checked(PySequence_Tuple(orientation_xyzw.ptr())).cast<py::tuple>();
    // The count is checked after the conversion. Example: the orientation (0, 0, 1) becomes a
    // 3-tuple and raises "a quaternion takes 4 values (x, y, z, w) but 3 were given".
    if (values.size() != 4) {
        PyErr_Format(PyExc_TypeError, "a quaternion takes 4 values (x, y, z, w) but %zd were given", values.size());
        throw py::error_already_set();
    }
    return values;
}

std::optional<double> try_real(py::handle value) {
    if (PyFloat_CheckExact(value.ptr())) return PyFloat_AS_DOUBLE(value.ptr());
    // Any other object goes through its __float__, or __index__ where that is all it has; a str is
    // refused here because PyFloat_AsDouble does not parse text.
    const double result = PyFloat_AsDouble(value.ptr());
    // Failure shows up as -1.0 together with a set error. A genuine -1.0 leaves no error and is
    // returned as a value.
    if (result == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return std::nullopt;
    }
    return result;
}

bool pose_not_finite(py::handle pose) {
    // A pose of None is an absent sample rather than a non-finite one.
    if (pose.is_none()) return false;
    PyObject* position = PyObject_GetAttr(pose.ptr(), names().position.ptr());
    // A missing position attribute is cleared, and the orientation is still checked.
    if (position == nullptr) {
        PyErr_Clear();
    } else if (values_not_finite(py::reinterpret_steal<py::object>(position))) {
        return true;
    }
    PyObject* orientation = PyObject_GetAttr(pose.ptr(), names().orientation_xyzw.ptr());
    if (orientation == nullptr) {
        PyErr_Clear();
        return false;
    }
    const auto owned = py::reinterpret_steal<py::object>(orientation);
    // Any iterable orientation is accepted; a non-iterable one is cleared and treated as finite.
    PyObject* items = PySequence_Tuple(owned.ptr());
    if (items == nullptr) {
        PyErr_Clear();
        return false;
    }
    const auto components = py::reinterpret_steal<py::tuple>(items);
    // A wrong component count, or any component that float() refuses, yields false. Reading the
    // pose later raises the proper error.
    if (components.size() != 4) return false;
    const auto x = try_real(components[0]), y = try_real(components[1]);
    const auto z = try_real(components[2]), w = try_real(components[3]);
    if (!x || !y || !z || !w) return false;
    return !tele::is_finite({*x, *y, *z, *w});
}

// Subclasses of str are refused as well, because PyUnicode_CheckExact matches only str itself.
void require_exact_str(py::handle value, const char* parameter) {
    if (!PyUnicode_CheckExact(value.ptr())) {
        PyErr_Format(PyExc_TypeError, "Argument '%s' has incorrect type (expected str, got %s)", parameter,
                     Py_TYPE(value.ptr())->tp_name);
        throw py::error_already_set();
    }
}

// Works on any iterable result, such as the pair returned by the solver's end-effector and IK
// calls.
std::pair<py::object, py::object> unpack_pair(py::handle result) {
    const auto items = PyTuple_CheckExact(result.ptr())
                           ? py::reinterpret_borrow<py::tuple>(result)
                           : io::checked(PySequence_Tuple(result.ptr())).cast<py::tuple>();
    if (items.size() != 2) {
        // The messages match Python's unpacking errors. Example: with 3 items "too many values to
        // unpack (expected 2)", with 1 item "not enough values to unpack (expected 2, got 1)".
        PyErr_Format(PyExc_ValueError, items.size() > 2 ? "too many values to unpack (expected 2)"
                                                        : "not enough values to unpack (expected 2, got %zd)",
                     items.size());
        throw py::error_already_set();
    }
    return {items[0], items[1]};
}

}  // namespace nimbrel::velmorat
