// Wire encodings of the joint motors: the linear 16-bit code and the
// little-endian IEEE single.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace nimbrel::motor {

// Code 0 stands for min and 65535 for max: the range has 65535 steps.
inline constexpr double kUint16Steps = 65535.0;

enum class CodecError { none, zero_range, not_a_number };

struct Uint16Code {
    std::int64_t code = 0;
    CodecError error = CodecError::none;
};

// Clamps (upper bound first), maps linearly and truncates toward zero.
Uint16Code float_to_uint16(double value, double min, double max) noexcept;

// Inverse map without a clamp: codes outside 0..65535 extrapolate.
double uint16_to_float(double code, double min, double max) noexcept;

// Nearest single (ties to even), least significant byte first;
// nullopt when a finite value lies beyond the single's range.
std::optional<std::array<std::uint8_t, 4>> float_to_p4(double value) noexcept;

// The integer holds the single's bytes in wire order, read big-endian.
double p4_to_float(std::uint32_t wire_order_bytes) noexcept;

// Little-endian single at data[0..3].
float read_le_single(const std::uint8_t* data) noexcept;

}  // namespace nimbrel::motor
