/*
 * Converts raw object values: decode_signed sign-extends a field of a given bit width, and
 * speed_target clamps a speed, scales it to target units, rounds half to even and checks the
 * signed 32-bit range, returning the target and its unsigned bit pattern.
 */
#include "nimbrel/canopen/values.hpp"

#include <cmath>
#include <limits>

namespace nimbrel::canopen {

std::int64_t decode_signed(std::uint64_t raw, unsigned bits) noexcept {
    // Widths 0 and 64 or more return raw unchanged, read as signed.
    if (bits == 0 || bits >= 64) return static_cast<std::int64_t>(raw);
    const std::uint64_t full = std::uint64_t{1} << bits;
    const std::uint64_t value = raw & (full - 1);
    const std::uint64_t sign = full >> 1;
    // Example: 16 bits of 0xFFFE is 65534 with the sign bit set, so 65534 - 65536 gives -2.
    return (value & sign) ? static_cast<std::int64_t>(value) - static_cast<std::int64_t>(full)
                          : static_cast<std::int64_t>(value);
}

double round_half_even(double value) noexcept {
    const double floor = std::floor(value);
    const double diff = value - floor;
    if (diff > 0.5) return floor + 1.0;
    if (diff < 0.5) return floor;
    // Exact halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4, -2.5 gives -2.
    return std::fmod(floor, 2.0) == 0.0 ? floor : floor + 1.0;
}

SpeedTarget speed_target(double speed_rpm, double max_speed_rpm) noexcept {
    if (!is_valid_speed_limit(max_speed_rpm)) return {SpeedTargetError::InvalidLimit};
    if (std::isnan(speed_rpm)) return {SpeedTargetError::NotANumber};
    const double tenths = round_half_even(clamp_speed_rpm(speed_rpm, max_speed_rpm) * kTargetUnitsPerRpm);
    if (tenths < double(std::numeric_limits<std::int32_t>::min()) ||
        tenths > double(std::numeric_limits<std::int32_t>::max())) {
        return {SpeedTargetError::OutOfRange};
    }
    const auto target = static_cast<std::int32_t>(tenths);
    return {SpeedTargetError::None, target, static_cast<std::uint32_t>(target)};
}

}  // namespace nimbrel::canopen
