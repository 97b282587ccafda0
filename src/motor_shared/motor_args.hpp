// Arguments of the joint-motor modules, with the host's errors: the 16-bit
// code of a value, the 8-bit motor id field and the receive deadline.
#pragma once

#include <cmath>
#include <cstdint>

#include "interop/convert.hpp"
#include "interop/interop.hpp"
#include "nimbrel/motor/codec.hpp"
#include "nimbrel/motor/protocol.hpp"

namespace nimbrel::motor_shared {

namespace py = pybind11;
namespace io = nimbrel::interop;

// float_to_uint16(value, min, max) with the host's ZeroDivisionError for an
// empty range and ValueError for NaN. The bounds are converted first, as the
// codec always has, so a call with several bad arguments names the same one.
inline std::uint16_t uint16_code(py::handle value, py::handle min, py::handle max) {
    const double high = io::real_number(max);
    const double low = io::real_number(min);
    const auto result = motor::float_to_uint16(io::real_number(value), low, high);
    switch (result.error) {
        case motor::CodecError::zero_range:
            io::raise_text(PyExc_ZeroDivisionError, "float division by zero");
        case motor::CodecError::not_a_number:
            io::raise_text(PyExc_ValueError, "cannot convert float NaN to integer");
        case motor::CodecError::none:
            break;
    }
    return static_cast<std::uint16_t>(result.code);
}

// The id for the 8-bit field of an identifier: anything wider would add into
// the neighbouring field and address another motor or command. The error
// class is looked up only when it is raised, as the host's module would.
template <class ErrorClass>
std::uint8_t motor_id_field(py::handle motor_id, ErrorClass&& invalid_parameter_error) {
    const auto id = io::integer_of(motor_id);
    if (!id || !motor::fits_id_field(*id)) {
        io::raise(invalid_parameter_error(), io::format("电机ID {!r} 无效: 必须是 0-255 范围内的整数", motor_id));
    }
    return static_cast<std::uint8_t>(*id);
}

// A wait whose deadline is NaN would never end (no remaining time is ever
// <= 0): refused before anything is sent. A timeout that is no number keeps
// the host's TypeError where the wait first uses it.
inline void refuse_nan_timeout(py::handle timeout) {
    const double seconds = PyFloat_AsDouble(timeout.ptr());
    if (seconds == -1.0 && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError) && !PyErr_ExceptionMatches(PyExc_OverflowError)) {
            throw py::error_already_set();
        }
        PyErr_Clear();
        return;
    }
    if (std::isnan(seconds)) io::raise_text(PyExc_ValueError, "timeout must be a number of seconds, not NaN");
}

}  // namespace nimbrel::motor_shared
