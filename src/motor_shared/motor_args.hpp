// Arguments of the joint-motor modules, with the host's errors: the 16-bit
// code of a value, the 8-bit motor id field and the receive deadline.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

#include "interop/convert.hpp"
#include "interop/interop.hpp"
#include "nimbrel/motor/codec.hpp"
#include "nimbrel/motor/protocol.hpp"

namespace nimbrel::motor_shared {

namespace py = pybind11;
namespace io = nimbrel::interop;

// float() of a number, or nullopt for an integer beyond the double's range
// (the host still compares and subtracts such an integer exactly).
inline std::optional<double> real_within_double(py::handle value) {
    return io::real_number_unless(value, {PyExc_OverflowError});
}

// The codec on the host's own objects, for arguments no double holds:
// clamp by comparing the arguments themselves, then the host's arithmetic.
inline std::uint16_t uint16_code_of_objects(py::handle value, py::handle min, py::handle max) {
    py::handle clamped = value;
    if (io::compare(value, max, Py_GT)) {
        clamped = max;
    } else if (io::compare(value, min, Py_LT)) {
        clamped = min;
    }
    const py::object offset = io::checked(PyNumber_Subtract(clamped.ptr(), min.ptr()));
    const py::object span = io::checked(PyNumber_Subtract(max.ptr(), min.ptr()));
    const py::object ratio = io::checked(PyNumber_TrueDivide(offset.ptr(), span.ptr()));
    const py::object scaled = io::checked(PyNumber_Multiply(ratio.ptr(), py::int_(65535).ptr()));
    const py::object code = io::checked(PyNumber_Long(scaled.ptr()));
    return static_cast<std::uint16_t>(io::low64_of(code));
}

// float_to_uint16(value, min, max) with the host's ZeroDivisionError for an
// empty range and ValueError for NaN. The bounds are converted first, as the
// codec always has, so a call with several bad arguments names the same one.
inline std::uint16_t uint16_code(py::handle value, py::handle min, py::handle max) {
    const auto high = real_within_double(max);
    const auto low = real_within_double(min);
    const auto number = real_within_double(value);
    if (!high || !low || !number) return uint16_code_of_objects(value, min, max);
    const auto result = motor::float_to_uint16(*number, *low, *high);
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

// An integer (the host's operator.index) as a 64-bit value; nullopt for one
// beyond 64 bits. What is no integer raises TypeError with `not_integer`,
// formatted with the value: it cannot be composed into an identifier.
inline std::optional<std::int64_t> integer_or_type_error(py::handle value, const char* not_integer) {
    PyObject* index = PyNumber_Index(value.ptr());
    if (index == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
        PyErr_Clear();
        io::raise(py::handle(PyExc_TypeError), io::format(not_integer, value));
    }
    return io::int64_within(py::reinterpret_steal<py::object>(index));
}

// The id for the 8-bit field of an identifier: anything wider would add into
// the neighbouring field and address another motor or command. The error
// class is looked up only when it is raised, as the host's module would.
template <class ErrorClass>
std::uint8_t motor_id_field(py::handle motor_id, ErrorClass&& invalid_parameter_error) {
    static constexpr const char* kMessage = "电机ID {!r} 无效: 必须是 0-255 范围内的整数";
    const auto id = integer_or_type_error(motor_id, kMessage);
    if (!id || !motor::fits_id_field(*id)) {
        io::raise(invalid_parameter_error(), io::format(kMessage, motor_id));
    }
    return static_cast<std::uint8_t>(*id);
}

// A wait whose deadline is NaN would never end (no remaining time is ever
// <= 0): refused before anything is sent. A timeout that is no number keeps
// the host's TypeError where the wait first uses it.
inline void refuse_nan_timeout(py::handle timeout) {
    const auto seconds = io::real_number_unless(timeout, {PyExc_TypeError, PyExc_OverflowError});
    if (seconds && std::isnan(*seconds)) io::raise_text(PyExc_ValueError, "timeout must be a number of seconds, not NaN");
}

}  // namespace nimbrel::motor_shared
