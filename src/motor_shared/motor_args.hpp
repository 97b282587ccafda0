// Joint-motor arguments shared by the modules that build frames: the 16-bit
// code of a value and the 8-bit motor id field, with the host's errors.
#pragma once

#include <cstdint>

#include "interop/convert.hpp"
#include "interop/interop.hpp"
#include "nimbrel/motor/codec.hpp"
#include "nimbrel/motor/protocol.hpp"

namespace nimbrel::interop {

// float_to_uint16(value, min, max) with the host's ZeroDivisionError for an
// empty range and ValueError for NaN. The bounds are converted first, as the
// codec always has, so a call with several bad arguments names the same one.
inline std::uint16_t uint16_code(py::handle value, py::handle min, py::handle max) {
    const double high = real_number(max);
    const double low = real_number(min);
    const auto result = motor::float_to_uint16(real_number(value), low, high);
    switch (result.error) {
        case motor::CodecError::zero_range:
            raise_text(PyExc_ZeroDivisionError, "float division by zero");
        case motor::CodecError::not_a_number:
            raise_text(PyExc_ValueError, "cannot convert float NaN to integer");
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
    const auto id = integer_of(motor_id);
    if (!id || !motor::fits_id_field(*id)) {
        raise(invalid_parameter_error(), format("电机ID {!r} 无效: 必须是 0-255 范围内的整数", motor_id));
    }
    return static_cast<std::uint8_t>(*id);
}

}  // namespace nimbrel::interop
