#include "teleop_support.hpp"

#include <cmath>
#include <unordered_map>

namespace nimbrel::velmorat {

namespace {
// The module lives as long as the interpreter; its reference is kept for good.
PyObject* g_module = nullptr;
}  // namespace

py::handle key(const char* literal) {
    // Filled under the GIL; the names live as long as the interpreter.
    static std::unordered_map<const char*, PyObject*> names;
    const auto found = names.find(literal);
    if (found != names.end()) return found->second;
    PyObject* name = PyUnicode_InternFromString(literal);
    if (name == nullptr) throw py::error_already_set();
    names.emplace(literal, name);
    return name;
}

void set_module(const py::module_& m) {
    Py_XDECREF(g_module);
    g_module = py::object(m).release().ptr();
}

py::object module_global(const char* name) {
    return io::checked(PyObject_GetAttr(g_module, key(name).ptr()));
}

py::array_t<double, py::array::c_style | py::array::forcecast> float64_values(py::handle value) {
    using Values = py::array_t<double, py::array::c_style | py::array::forcecast>;
    // The common case, the host's own float64 array, is taken as it is.
    if (py::isinstance<py::array_t<double>>(value) &&
        (py::reinterpret_borrow<py::array>(value).flags() & py::array::c_style)) {
        return py::reinterpret_borrow<Values>(value);
    }
    return py::array_t<double, py::array::c_style | py::array::forcecast>(py::reinterpret_borrow<py::object>(value));
}

namespace {
template <int Rows, int Cols, class M>
py::array matrix_array(const M& m) {
    py::array_t<double> out(Cols == 1 ? std::vector<py::ssize_t>{Rows} : std::vector<py::ssize_t>{Rows, Cols});
    double* data = out.mutable_data();
    for (int r = 0; r < Rows; ++r) {
        for (int c = 0; c < Cols; ++c) data[r * Cols + c] = m(r, c);
    }
    return out;
}
}  // namespace

py::array new_array(const tele::Vector3& v) { return matrix_array<3, 1>(v); }
py::array new_array(const tele::Matrix3& m) { return matrix_array<3, 3>(m); }
py::array new_array(const tele::Matrix4& m) { return matrix_array<4, 4>(m); }

py::tuple quaternion_arguments(py::handle orientation_xyzw) {
    auto values = io::checked(PySequence_Tuple(orientation_xyzw.ptr())).cast<py::tuple>();
    if (values.size() != 4) {
        PyErr_Format(PyExc_TypeError, "a quaternion takes 4 values (x, y, z, w) but %zd were given", values.size());
        throw py::error_already_set();
    }
    return values;
}

std::optional<double> try_real(py::handle value) {
    const double result = PyFloat_AsDouble(value.ptr());
    if (result == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return std::nullopt;
    }
    return result;
}

bool values_not_finite(py::handle values) {
    py::array_t<double, py::array::c_style | py::array::forcecast> a;
    try {
        a = float64_values(values);
    } catch (py::error_already_set&) {
        return false;  // not numbers: the operation that reads them reports it
    }
    const double* data = a.data();
    for (py::ssize_t i = 0; i < a.size(); ++i) {
        if (!std::isfinite(data[i])) return true;
    }
    return false;
}

bool pose_not_finite(py::handle pose) {
    if (pose.is_none()) return false;
    PyObject* position = PyObject_GetAttr(pose.ptr(), key("position").ptr());
    if (position == nullptr) {
        PyErr_Clear();
    } else if (values_not_finite(py::reinterpret_steal<py::object>(position))) {
        return true;
    }
    PyObject* orientation = PyObject_GetAttr(pose.ptr(), key("orientation_xyzw").ptr());
    if (orientation == nullptr) {
        PyErr_Clear();
        return false;
    }
    const auto owned = py::reinterpret_steal<py::object>(orientation);
    PyObject* items = PySequence_Tuple(owned.ptr());
    if (items == nullptr) {
        PyErr_Clear();
        return false;
    }
    const auto components = py::reinterpret_steal<py::tuple>(items);
    if (components.size() != 4) return false;
    const auto x = try_real(components[0]), y = try_real(components[1]);
    const auto z = try_real(components[2]), w = try_real(components[3]);
    if (!x || !y || !z || !w) return false;
    return !tele::is_finite({*x, *y, *z, *w});
}

void require_exact_str(py::handle value, const char* parameter) {
    if (!PyUnicode_CheckExact(value.ptr())) {
        PyErr_Format(PyExc_TypeError, "Argument '%s' has incorrect type (expected str, got %s)", parameter,
                     Py_TYPE(value.ptr())->tp_name);
        throw py::error_already_set();
    }
}

std::pair<py::object, py::object> unpack_pair(py::handle result) {
    const auto items = io::checked(PySequence_Tuple(result.ptr())).cast<py::tuple>();
    if (items.size() != 2) {
        PyErr_Format(PyExc_ValueError, items.size() > 2 ? "too many values to unpack (expected 2)"
                                                        : "not enough values to unpack (expected 2, got %zd)",
                     items.size());
        throw py::error_already_set();
    }
    return {items[0], items[1]};
}

}  // namespace nimbrel::velmorat
