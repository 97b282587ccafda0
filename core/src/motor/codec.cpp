/*
 * Converts between floating values and wire formats: float_to_uint16 clamps a value to [min, max]
 * and scales it to 0..kUint16Steps by truncation, uint16_to_float maps a code back linearly, and
 * the p4 functions turn a value into four little-endian IEEE single bytes and back.
 */
#include "nimbrel/motor/codec.hpp"

#include <bit>
#include <cmath>
#include <limits>

namespace nimbrel::motor {

Uint16Code float_to_uint16(double value, double min, double max) noexcept {
    // NaN fails both comparisons, stays unchanged and is reported after scaling unless the range
    // is zero.
    if (value > max) {
        value = max;
    } else if (value < min) {
        value = min;
    }
    const double span = max - min;
    if (span == 0.0) return {0, CodecError::zero_range};
    const double scaled = (value - min) / span * kUint16Steps;
    if (std::isnan(scaled)) return {0, CodecError::not_a_number};
    // Truncates toward zero, so a value just below a step boundary gives the lower code.
    return {static_cast<std::int64_t>(std::trunc(scaled)), CodecError::none};
}

double uint16_to_float(double code, double min, double max) noexcept {
    const double q = code / kUint16Steps;
    return q * (max - min) + min;
}

std::optional<std::array<std::uint8_t, 4>> float_to_p4(double value) noexcept {
    const auto single = static_cast<float>(value);
    // Only a finite double too large for a float fails; infinities and NaN pass through as their
    // float bit patterns.
    if (std::isinf(single) && std::isfinite(value)) return std::nullopt;
    const auto bits = std::bit_cast<std::uint32_t>(single);
    return std::array<std::uint8_t, 4>{
        static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
        static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
}

float read_le_single(const std::uint8_t* data) noexcept {
    const std::uint32_t bits = std::uint32_t(data[0]) | (std::uint32_t(data[1]) << 8) |
                               (std::uint32_t(data[2]) << 16) | (std::uint32_t(data[3]) << 24);
    return std::bit_cast<float>(bits);
}

// The argument's top byte is taken as the first byte on the wire and so becomes the float's lowest
// byte.
double p4_to_float(std::uint32_t wire_order_bytes) noexcept {
    const std::array<std::uint8_t, 4> bytes{
        static_cast<std::uint8_t>(wire_order_bytes >> 24), static_cast<std::uint8_t>(wire_order_bytes >> 16),
        static_cast<std::uint8_t>(wire_order_bytes >> 8), static_cast<std::uint8_t>(wire_order_bytes)};
    return read_le_single(bytes.data());
}

}  // namespace nimbrel::motor
