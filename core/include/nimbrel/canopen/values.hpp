// Signed readings of unsigned object values, and the UM drives' speed target.
#pragma once

#include <cstdint>

namespace nimbrel::canopen {

// Two's-complement reading of the low `bits` bits of `raw` (1 <= bits <= 64).
// Bits above the width are dropped first: a 16-bit object answered in a
// sign-extended 4-byte reply still reads as a 16-bit value.
std::int64_t decode_signed(std::uint64_t raw, unsigned bits) noexcept;

// 32-bit sign of an unsigned reading, applied once and without a mask.
inline constexpr std::int64_t kI32SignThreshold = 0x80000000LL;
inline constexpr std::int64_t kI32Span = 0x100000000LL;
constexpr std::int64_t to_i32(std::int64_t raw) noexcept { return raw >= kI32SignThreshold ? raw - kI32Span : raw; }

// Target velocity of the UM drives: units of 0.1 rpm.
inline constexpr double kTargetUnitsPerRpm = 10.0;

enum class SpeedTargetError : std::uint8_t {
    None,
    InvalidLimit,  // limit negative or NaN: a negative limit clamps every speed, 0 included, to its size
    NotANumber,    // a NaN speed has no target
    OutOfRange,    // the 0.1 rpm value does not fit the signed 32-bit object
};

struct SpeedTarget {
    SpeedTargetError error = SpeedTargetError::None;
    std::int32_t tenths_rpm = 0;   // the target, signed
    std::uint32_t wire = 0;        // its 32-bit pattern as written
};

// 0 writes every speed as 0 and an infinite limit caps nothing: both are safe.
constexpr bool is_valid_speed_limit(double max_speed_rpm) noexcept { return max_speed_rpm >= 0.0; }

// Upper bound first, then the lower one.
constexpr double clamp_speed_rpm(double speed_rpm, double max_speed_rpm) noexcept {
    double value = max_speed_rpm < speed_rpm ? max_speed_rpm : speed_rpm;
    return -max_speed_rpm > value ? -max_speed_rpm : value;
}

// Nearest integer, halves to the even neighbour (independent of the FPU's rounding mode).
double round_half_even(double value) noexcept;

SpeedTarget speed_target(double speed_rpm, double max_speed_rpm) noexcept;

}  // namespace nimbrel::canopen
