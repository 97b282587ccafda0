/*
 * Decodes the first transmit PDO: is_tpdo1_payload admits data frames of the expected length,
 * decode_tpdo1 reads two little-endian signed 32-bit values, velocity then position, and
 * tpdo1_sample scales them to rpm, rad/s and radians with a direction sign.
 */
#include "nimbrel/canopen/pdo.hpp"

#include "nimbrel/canopen/frame.hpp"
#include "nimbrel/canopen/units.hpp"

namespace nimbrel::canopen {

namespace {

std::int32_t i32_le(const std::uint8_t* p) noexcept {
    const std::uint32_t u = std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
                            (std::uint32_t(p[3]) << 24);
    // Casting back makes values from 0x80000000 up negative.
    return static_cast<std::int32_t>(u);
}

}  // namespace

bool is_tpdo1_payload(const ReceivedFrame& frame) noexcept {
    return !frame.remote && !frame.error && frame.length == kTpdo1Length;
}

Tpdo1Raw decode_tpdo1(std::span<const std::uint8_t, kTpdo1Length> data) noexcept {
    return {i32_le(data.data()), i32_le(data.data() + 4)};
}

Tpdo1Sample tpdo1_sample(const Tpdo1Raw& raw, double direction, double position_resolution) noexcept {
    const double velocity_rpm = rpm_of_01rpm(raw.velocity_01rpm) * direction;
    // position_resolution counts are one full turn: position_raw equal to it gives 2π times
    // direction.
    const double position_rad = (((raw.position_raw * 2.0) * kPi) / position_resolution) * direction;
    return {velocity_rpm, rads_of_rpm(velocity_rpm), position_rad};
}

}  // namespace nimbrel::canopen
