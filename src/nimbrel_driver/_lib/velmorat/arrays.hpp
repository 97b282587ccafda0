// NumPy conversions shared by velmorat's classes, through pybind11's public
// array API: float64 arrays as the host's np.asarray(value, dtype=float64)
// makes them, fixed-size matrices read from them, and new arrays from C++
// values.
#pragma once

#include <pybind11/numpy.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "nimbrel/teleop/dls.hpp"
#include "nimbrel/teleop/rotation.hpp"

namespace nimbrel::velmorat {

namespace py = pybind11;
namespace tele = nimbrel::teleop;

using Float64 = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Whether value is a float64 array (of NumPy's float64 type, subclasses
// included) in C order, which is read in place. NumPy's own float64
// descriptor is told by identity, without a dtype made per test; any other
// descriptor is left to NumPy's equivalence test.
inline bool is_c_float64(py::handle value) {
    static PyObject* const float64 = py::dtype::of<double>().release().ptr();
    if (!py::isinstance<py::array>(value)) return false;
    const auto a = py::reinterpret_borrow<py::array>(value);
    if (!(a.flags() & py::array::c_style)) return false;
    return a.dtype().ptr() == float64 || py::isinstance<py::array_t<double>>(value);
}

// np.asarray(value, dtype=float64) in C order: the array itself when it is one
// already, else a converted copy; NumPy's own error for what it cannot convert.
inline Float64 c_float64(py::handle value) {
    if (is_c_float64(value)) return py::reinterpret_borrow<Float64>(value);
    Float64 converted = Float64::ensure(value);
    if (converted) return converted;
    // ensure() drops NumPy's error: the host's conversion raises it again.
    converted = Float64::ensure(py::module_::import("numpy").attr("asarray")(value, py::arg("dtype") = "float64"));
    if (!converted) throw py::error_already_set();
    return converted;
}

// Whether value is exactly a NumPy ndarray (no subclass), whose methods the
// host cannot have replaced.
inline bool is_plain_ndarray(py::handle value) {
    static PyObject* const ndarray = py::object(py::module_::import("numpy").attr("ndarray")).release().ptr();
    return Py_TYPE(value.ptr()) == reinterpret_cast<PyTypeObject*>(ndarray);
}

// np.asarray(value, dtype=float64).ravel().
inline Float64 flat_float64(py::handle value) {
    Float64 a = c_float64(value);
    if (a.ndim() == 1) return a;
    return py::reinterpret_steal<Float64>(a.reshape({a.size()}).release());
}

// A new one-dimensional float64 array holding `size` values.
inline py::array_t<double> new_vector(const double* values, py::ssize_t size) {
    py::array_t<double> out(size);
    std::copy(values, values + size, out.mutable_data());
    return out;
}

// A new float64 array of rows x cols values given row by row.
inline py::array_t<double> new_matrix(const double* row_major, py::ssize_t rows, py::ssize_t cols) {
    py::array_t<double> out({rows, cols});
    std::copy(row_major, row_major + rows * cols, out.mutable_data());
    return out;
}

// A new C-ordered float64 array of a's shape and values.
inline py::array_t<double> copy_of(const Float64& a) {
    py::array_t<double> out(std::vector<py::ssize_t>(a.shape(), a.shape() + a.ndim()));
    std::copy(a.data(), a.data() + a.size(), out.mutable_data());
    return out;
}

inline bool all_finite(const double* values, py::ssize_t size) {
    return std::all_of(values, values + size, [](double v) { return std::isfinite(v); });
}

// Whether any value of an array-like is non-finite; false for what is not
// numbers, which the operation that reads them reports.
inline bool values_not_finite(py::handle values) {
    if (is_c_float64(values)) {
        const auto a = py::reinterpret_borrow<py::array_t<double>>(values);
        return !all_finite(a.data(), a.size());
    }
    Float64 a = Float64::ensure(values);
    if (!a) {
        PyErr_Clear();
        return false;
    }
    return !all_finite(a.data(), a.size());
}

[[noreturn]] inline void raise_error(PyObject* type, const std::string& text) {
    PyErr_SetString(type, text.c_str());
    throw py::error_already_set();
}

// A fixed-size matrix read row by row from anything holding rows*cols
// numbers; ValueError naming `what` otherwise.
template <int Rows, int Cols>
Eigen::Matrix<double, Rows, Cols> read_matrix(py::handle value, const char* what) {
    const Float64 a = c_float64(value);
    if (a.size() != Rows * Cols) {
        raise_error(PyExc_ValueError, std::string(what) + " must hold " + std::to_string(Rows * Cols) +
                                          " values, got " + std::to_string(a.size()));
    }
    return Eigen::Map<const Eigen::Matrix<double, Rows, Cols, (Cols > 1 ? Eigen::RowMajor : Eigen::ColMajor)>>(
        a.data());
}

inline tele::Vector3 read_vector3(py::handle value, const char* what) { return read_matrix<3, 1>(value, what); }
inline tele::Matrix3 read_matrix3(py::handle value, const char* what) { return read_matrix<3, 3>(value, what); }
inline tele::Matrix4 read_matrix4(py::handle value, const char* what) { return read_matrix<4, 4>(value, what); }

// New float64 arrays of the host: shape (3,), (3, 3) and (4, 4).
inline py::array_t<double> new_array(const tele::Vector3& v) { return new_vector(v.data(), 3); }
inline py::array_t<double> new_array(const tele::Matrix3& m) {
    const Eigen::Matrix<double, 3, 3, Eigen::RowMajor> rows = m;
    return new_matrix(rows.data(), 3, 3);
}
inline py::array_t<double> new_array(const tele::Matrix4& m) {
    const Eigen::Matrix<double, 4, 4, Eigen::RowMajor> rows = m;
    return new_matrix(rows.data(), 4, 4);
}

// 14 arm values; a single value stands for all of them, as NumPy broadcasts it.
inline tele::ArmVector arm_vector(py::handle value, const char* what, bool broadcast_single) {
    const Float64 a = c_float64(value);
    tele::ArmVector out;
    if (a.size() == tele::kArmJointCount) {
        std::copy(a.data(), a.data() + tele::kArmJointCount, out.data());
    } else if (broadcast_single && a.size() == 1) {
        out.setConstant(a.data()[0]);
    } else {
        raise_error(PyExc_ValueError, std::string(what) + " must hold " + std::to_string(tele::kArmJointCount) +
                                          " values, got " + std::to_string(a.size()));
    }
    return out;
}

}  // namespace nimbrel::velmorat
