/*
 * Shared helpers for the calibration's operations. Host services are reached through the module's
 * attributes at each call, and a few pieces of host behaviour are reproduced: equality with 0,
 * two-value unpacking and a dict get with 0.0 as default. Motor commands are guarded by refusing
 * non-finite push settings before anything is sent. The disable sent by stop_motor never replaces
 * the caller's own error.
 */
#include "host.hpp"

#include <cmath>
#include <exception>

namespace merrowin {

void log_line(const py::module_& m, py::handle message, const char* level, py::handle log) {
    m.attr("log_output")(message, py::str(level), log);
}

bool is_zero(py::handle state) { return state.equal(py::int_(0)); }

// Follows host unpacking. A 3-item result raises ValueError after the third item is fetched, a
// 1-item result reports got 1, and an error raised by the iterator itself propagates unchanged.
std::pair<py::object, py::object> unpack_pair(py::handle result) {
    py::object iterator = io::checked(PyObject_GetIter(result.ptr()));
    py::object items[2];
    for (int i = 0; i < 2; ++i) {
        PyObject* item = PyIter_Next(iterator.ptr());
        if (item == nullptr) {
            if (PyErr_Occurred()) throw py::error_already_set();
            PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %d)", i);
            throw py::error_already_set();
        }
        items[i] = py::reinterpret_steal<py::object>(item);
    }
    PyObject* extra = PyIter_Next(iterator.ptr());
    if (extra != nullptr) {
        Py_DECREF(extra);
        io::raise_text(PyExc_ValueError, "too many values to unpack (expected 2)");
    }
    // A null from PyIter_Next is also how an iteration error shows, so the extra check keeps that
    // error from being lost.
    if (PyErr_Occurred()) throw py::error_already_set();
    return {std::move(items[0]), std::move(items[1])};
}

// A missing key reads as 0.0, so a record without angle looks like a joint at 0.
py::object status_value(py::handle record, const char* key) { return record.attr("get")(key, 0.0); }

py::dict selector_keywords(const Selectors& selectors) {
    return py::dict("component_type"_a = selectors.component_type, "side"_a = selectors.side,
                    "motor_model"_a = selectors.motor_model);
}

std::pair<py::object, py::object> read_status(const py::module_& m, py::handle bus, py::handle motor_id,
                                              const Selectors& selectors) {
    return unpack_pair(m.attr("get_motor_status_readonly")(bus, motor_id, selectors.component_type, selectors.side,
                                                          selectors.motor_model,
                                                          "timeout"_a = nimbrel::calibration::kStatusTimeout));
}

void refuse_non_finite(py::handle value, const char* name) {
    // No float at all, or an integer too wide for one (finite all the same): left to its first use.
    const auto number = io::real_number_unless(value, {PyExc_TypeError, PyExc_OverflowError});
    if (number && !std::isfinite(*number)) {
        io::raise(py::handle(PyExc_ValueError), io::format("{} must be a finite number, not {!r}", name, value));
    }
}

// With error_under_way every failure of the stop is dropped. Otherwise only Exception-family and
// C++ errors are dropped, and a KeyboardInterrupt during the stop still propagates. The result is
// true only when disable_motor returned.
bool stop_motor(const py::module_& m, py::handle bus, py::handle motor_id, py::handle verbose, py::handle log,
                bool error_under_way) {
    try {
        m.attr("disable_motor")(bus, "motor_id"_a = motor_id, "verbose"_a = verbose, "log"_a = log);
        return true;
    } catch (py::error_already_set& e) {
        if (!error_under_way && !e.matches(PyExc_Exception)) throw;
    } catch (const std::exception&) {
        // a failed conversion inside the stop: still only the stop failed
    } catch (...) {
        if (!error_under_way) throw;
    }
    return false;
}

}  // namespace merrowin
