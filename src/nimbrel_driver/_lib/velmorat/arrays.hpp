// NumPy conversions shared by velmorat's classes, through pybind11's public
// array API: float64 arrays as the host's np.asarray(value, dtype=float64)
// makes them, and new arrays from C++ values.
#pragma once

#include <pybind11/numpy.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "nimbrel/teleop/dls.hpp"

namespace nimbrel::velmorat {

namespace py = pybind11;
namespace tele = nimbrel::teleop;

using Float64 = py::array_t<double, py::array::c_style | py::array::forcecast>;

// np.asarray(value, dtype=float64) in C order: the array itself when it is one
// already, else a converted copy; NumPy's own error for what it cannot convert.
inline Float64 c_float64(py::handle value) {
    if (py::isinstance<py::array_t<double>>(value)) {
        auto a = py::reinterpret_borrow<py::array>(value);
        if (a.flags() & py::array::c_style) return py::reinterpret_borrow<Float64>(value);
    }
    Float64 converted = Float64::ensure(value);
    if (converted) return converted;
    // ensure() drops NumPy's error: the host's conversion raises it again.
    converted = Float64::ensure(py::module_::import("numpy").attr("asarray")(value, py::arg("dtype") = "float64"));
    if (!converted) throw py::error_already_set();
    return converted;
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

// A new C-ordered float64 array of a's shape and values.
inline py::array_t<double> copy_of(const Float64& a) {
    py::array_t<double> out(std::vector<py::ssize_t>(a.shape(), a.shape() + a.ndim()));
    std::copy(a.data(), a.data() + a.size(), out.mutable_data());
    return out;
}

inline bool all_finite(const double* values, py::ssize_t size) {
    return std::all_of(values, values + size, [](double v) { return std::isfinite(v); });
}

[[noreturn]] inline void raise_error(PyObject* type, const std::string& text) {
    PyErr_SetString(type, text.c_str());
    throw py::error_already_set();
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
