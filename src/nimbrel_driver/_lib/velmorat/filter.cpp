/*
 * A weighted moving average is exposed as a plain Python class, WeightedMovingFilter, whose
 * methods run in C++. __init__ stores normalised weights, window_size as len(weights), the output
 * shape dim and an empty list buffer. filter keeps a copy of each sample and drops the oldest once
 * the window overflows. It returns its input until the window is full and then the weighted sum,
 * with weights[0] on the newest sample. FilterClass::define caches NumPy callables in a Services
 * object shared by the method lambdas. FilterClass::filter and own_buffer let other C++ code skip
 * the Python call while the method has not been replaced.
 */
#include "filter.hpp"

#include <pybind11/numpy.h>

#include <array>
#include <cstring>
#include <vector>

#include "arrays.hpp"
#include "names.hpp"
#include "interop/bind.hpp"
#include "interop/convert.hpp"
#include "nimbrel/teleop/filter.hpp"

namespace nimbrel::velmorat {

namespace io = nimbrel::interop;
using io::checked;

// Names extended with the NumPy callables that the filter methods use. It is held through a
// shared_ptr so the lambdas keep it alive after define returns.
struct FilterClass::Services : Names {
    py::object np_array, np_sum, np_zeros, np_float64;
};

namespace {

using Services = FilterClass::Services;

// Zeros of the filter's output shape; NumPy's own rules and errors for any
// dim but a modest int.
py::object zeros(const Services& n, py::handle dim) {
    // The C++ path is capped at 1<<20 = 1048576 zeros. A dim of 14 takes the C++ path. A tuple
    // such as (3,), a negative int or a larger int goes to np.zeros, with NumPy's result or error.
    constexpr long long kLargest = 1 << 20;
    if (PyLong_CheckExact(dim.ptr())) {
        int overflow = 0;
        const long long count = PyLong_AsLongLongAndOverflow(dim.ptr(), &overflow);
        if (overflow == 0 && count >= 0 && count <= kLargest) {
            py::array_t<double> out(static_cast<py::ssize_t>(count));
            std::fill_n(out.mutable_data(), out.size(), 0.0);
            return out;
        }
    }
    return n.np_zeros(dim);
}

// The number of stored samples compared with window_size as the host compares
// them: -1, 0 or 1.
int compare_count(py::ssize_t stored, py::handle window_size) {
    if (PyLong_CheckExact(window_size.ptr())) {
        int overflow = 0;
        const long long size = PyLong_AsLongLongAndOverflow(window_size.ptr(), &overflow);
        // PyLong_AsLongLongAndOverflow sets overflow to 1 for a value too large and to -1 for one
        // too negative. A huge window therefore yields -1 (stored is smaller), and a hugely
        // negative one yields 1.
        if (overflow != 0) return -overflow;  // beyond 64 bits either way
        return stored < size ? -1 : stored > size ? 1 : 0;
    }
    // For a non-int window_size, Python's == is tried first, then >. For example, window 3.0 with
    // 3 stored samples compares equal and gives 0.
    const py::int_ count(stored);
    if (count.equal(window_size)) return 0;
    return io::compare(count, window_size, Py_GT) ? 1 : -1;
}

void filter_init(const Services& n, py::handle self, py::handle weights, py::handle dim) {
    // The weights go through np.array with float64. A list, a tuple or an array all end up as a
    // C-ordered float64 view here.
    const Float64 given = c_float64(n.np_array(weights, py::arg("dtype") = n.np_float64));
    const auto count = static_cast<std::size_t>(given.size());
    const std::span<const double> values{given.data(), count};
    const double total = teleop::host_sum(values);
    // A zero or non-finite sum takes NumPy's own division, so the stored weights hold NumPy's NaNs
    // or infinities. For example, weights [1, -1] sum to 0 and go this way.
    if (total == 0.0 || !std::isfinite(total)) {
        // NumPy divides, so its floating-point warning (or error, under np.errstate) reaches the host.
        self.attr(n.weights) = checked(PyNumber_TrueDivide(given.ptr(), n.np_sum(given).ptr()));
    } else {
        py::array_t<double> normalized = copy_of(given);
        // The normalised values are written into a new array of the given shape, leaving the
        // caller's weights untouched.
        teleop::normalize_weights(values, {normalized.mutable_data(), count});
        self.attr(n.weights) = normalized;
    }
    // window_size is len() of the original weights object. A scalar weight converts above but
    // fails here with TypeError, after the weights attribute has already been set.
    const Py_ssize_t length = PyObject_Length(weights.ptr());
    if (length < 0) throw py::error_already_set();
    self.attr(n.window_size) = py::int_(length);
    self.attr(n.dim) = dim;
    self.attr(n.buffer) = py::list();
}

// The weighted sum in C++ when weights and samples are plain float64 arrays of
// the output's shape; otherwise the host's own arithmetic on the objects.
py::object weighted_sum(py::handle weights, py::handle buffer, py::object filtered) {
    auto out = py::reinterpret_borrow<py::array>(filtered);
    if (py::isinstance<py::array_t<double>>(weights) && PyList_CheckExact(buffer.ptr())) {
        const auto w = py::reinterpret_borrow<py::array_t<double>>(weights);
        const py::ssize_t count = w.size();
        const py::ssize_t stored = PyList_GET_SIZE(buffer.ptr());
        // The fast path needs 1-D C-ordered weights and at least as many stored samples as
        // weights.
        bool plain = w.ndim() == 1 && (w.flags() & py::array::c_style) && stored >= count;
        // Up to eight sample pointers fit on the stack. Longer windows use the heap vector.
        std::array<const double*, 8> few{};
        std::vector<const double*> many;
        if (count > static_cast<py::ssize_t>(few.size())) many.resize(static_cast<std::size_t>(count));
        const double** newest_first = many.empty() ? few.data() : many.data();
        for (py::ssize_t i = 0; plain && i < count; ++i) {
            // Newest first: weight i pairs with buffer[-1-i]. With 3 weights and 3 samples,
            // weights[0] goes with buffer[2] and weights[2] with buffer[0].
            py::handle sample = PyList_GET_ITEM(buffer.ptr(), stored - 1 - i);
            if (!py::isinstance<py::array_t<double>>(sample)) {
                plain = false;
                break;
            }
            const auto a = py::reinterpret_borrow<py::array_t<double>>(sample);
            // Each sample must be C-ordered and exactly the output's shape. A single mismatch
            // sends the whole sum to the fallback below.
            plain = (a.flags() & py::array::c_style) && a.ndim() == out.ndim() &&
                    std::equal(a.shape(), a.shape() + a.ndim(), out.shape());
            newest_first[i] = a.data();
        }
        if (plain) {
            teleop::weighted_average({w.data(), static_cast<std::size_t>(count)},
                                     {newest_first, static_cast<std::size_t>(count)},
                                     {static_cast<double*>(out.mutable_data()), static_cast<std::size_t>(out.size())});
            return filtered;
        }
    }
    // The fallback accumulates filtered += weights[i] * buffer[-(i+1)] with Python operators, so
    // NumPy broadcasting, dtype rules and errors apply as in host code.
    py::ssize_t i = 0;
    for (py::handle weight : weights) {
        py::object sample = checked(PyObject_GetItem(buffer.ptr(), py::int_(-(i + 1)).ptr()));
        py::object product = checked(PyNumber_Multiply(weight.ptr(), sample.ptr()));
        filtered = checked(PyNumber_InPlaceAdd(filtered.ptr(), product.ptr()));
        ++i;
    }
    return filtered;
}

// np.array(data, dtype=float64): always a new array.
py::object sample_copy(const Services& n, py::handle data) {
    // A list or tuple converts into a new array, so no extra copy is made.
    if (PyList_CheckExact(data.ptr()) || PyTuple_CheckExact(data.ptr())) {
        return c_float64(data);  // converted from the sequence, so new already
    }
    // A float64 array is copied, so later changes by the caller do not alter the stored sample.
    if (py::isinstance<py::array_t<double>>(data)) return copy_of(c_float64(data));
    // Everything else goes through np.array, which always copies.
    return n.np_array(data, py::arg("dtype") = n.np_float64);
}

Py_ssize_t length_of(py::handle value) {
    const Py_ssize_t n = PyObject_Length(value.ptr());
    if (n < 0) throw py::error_already_set();
    return n;
}

py::object filter_sample(const Services& n, py::handle self, py::handle data) {
    py::object buffer = self.attr(n.buffer);
    py::object sample = sample_copy(n, data);
    // An exact list is appended in C. Any other buffer object uses its own append method.
    if (PyList_CheckExact(buffer.ptr())) {
        if (PyList_Append(buffer.ptr(), sample.ptr()) != 0) throw py::error_already_set();
    } else {
        buffer.attr(n.append)(sample);
    }
    py::object window_size = self.attr(n.window_size);
    // At most one sample is dropped per call. Each call adds only one, so a buffer that starts at
    // window size stays there.
    if (compare_count(length_of(buffer), window_size) > 0) {
        if (PyObject_DelItem(buffer.ptr(), py::int_(0).ptr()) != 0) throw py::error_already_set();
    }
    // While the window fills, the caller's own data object is returned, not the stored copy.
    if (compare_count(length_of(buffer), window_size) < 0) return py::reinterpret_borrow<py::object>(data);
    // Each call starts from fresh zeros, so nothing carries over between outputs except the
    // buffer.
    py::object filtered = zeros(n, self.attr(n.dim));
    return weighted_sum(self.attr(n.weights), buffer, filtered);
}

}  // namespace

// Caches NumPy's callables, defines the class with __init__, filter and reset, and publishes it on
// m. The returned FilterClass keeps the services and the filter function object used for the
// identity test.
std::shared_ptr<const FilterClass> FilterClass::define(py::module_& m) {
    auto names = std::make_shared<Services>();
    py::module_ np = py::module_::import("numpy");
    names->np_array = np.attr("array");
    names->np_sum = np.attr("sum");
    names->np_zeros = np.attr("zeros");
    names->np_float64 = np.attr("float64");

    py::object cls = io::make_plain_class(m, "WeightedMovingFilter",
                                          "Weighted moving average filter for smoothing trajectories.");
    io::def_method(
        cls, "__init__",
        [names](py::object self, py::object weights, py::object dim) { filter_init(*names, self, weights, dim); },
        "Store the normalised weights and the output shape.", py::arg("weights"), py::arg("dim"));
    // def_method's return value is kept as own_filter, so is_own can compare bound methods against
    // it.
    py::object filter = io::def_method(
        cls, "filter", [names](py::object self, py::object data) { return filter_sample(*names, self, data); },
        "Store one sample; its input while the window fills, else the weighted average.", py::arg("data"));
    // reset binds a new empty list. A list obtained earlier through own_buffer keeps its samples.
    io::def_method(
        cls, "reset", [names](py::object self) { self.attr(names->buffer) = py::list(); },
        "Forget the stored samples.");
    m.attr("WeightedMovingFilter") = cls;

    auto result = std::make_shared<FilterClass>();
    result->names = names;
    result->own_filter = filter;
    return result;
}

namespace {

// Whether `bound` (filter_object.filter) is still the class's own method.
bool is_own(py::handle bound, py::handle filter_object, py::handle own) {
    // True only for a bound method whose function is the class's own filter and whose self is this
    // object. An override in a subclass or on the instance fails the test.
    return PyMethod_Check(bound.ptr()) && PyMethod_GET_FUNCTION(bound.ptr()) == own.ptr() &&
           PyMethod_GET_SELF(bound.ptr()) == filter_object.ptr();
}

}  // namespace

// Runs filter_sample directly while filter is the class's own method. Otherwise it calls the
// replacement exactly as Python would.
py::object FilterClass::filter(py::handle filter_object, py::handle sample) const {
    py::object bound = filter_object.attr(names->filter);
    if (is_own(bound, filter_object, own_filter)) return filter_sample(*names, filter_object, sample);
    return bound(sample);
}

// Returns the buffer list only when filter is the class's own method and the buffer is an exact
// list. Otherwise it returns an empty object, which callers can test for.
py::object FilterClass::own_buffer(py::handle filter_object) const {
    py::object bound = filter_object.attr(names->filter);
    if (!is_own(bound, filter_object, own_filter)) return py::object();
    py::object buffer = filter_object.attr(names->buffer);
    if (!PyList_CheckExact(buffer.ptr())) return py::object();
    return buffer;
}

}  // namespace nimbrel::velmorat
