// Reception and decoding of a UM drive's TPDO1 (velocity and position, both
// signed 32-bit little-endian).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "nimbrel/canopen/frame.hpp"

namespace nimbrel::canopen {

inline constexpr std::size_t kTpdo1Length = 8;  // two 32-bit objects
inline constexpr std::int64_t kDefaultPositionResolution = 2097152;  // counts per revolution, 2^21

// A received frame carries a TPDO1 sample only when it is a data frame (no
// remote-request or error flag) with all eight bytes: a remote request or a
// shorter PDO (another mapping) would decode into a made-up sample. The
// caller compares the identifier.
bool is_tpdo1_payload(const ReceivedFrame& frame) noexcept;

struct Tpdo1Raw {
    std::int32_t velocity_01rpm;
    std::int32_t position_raw;
};

// The first eight bytes of the payload; the caller checks the length.
Tpdo1Raw decode_tpdo1(std::span<const std::uint8_t, kTpdo1Length> data) noexcept;

struct Tpdo1Sample {
    double velocity_rpm;
    double velocity_rads;
    double position_rad;
};

// Velocity and position in engineering units, scaled by the motor's
// direction; the position is not wrapped to one revolution.
Tpdo1Sample tpdo1_sample(const Tpdo1Raw& raw, double direction, double position_resolution) noexcept;

}  // namespace nimbrel::canopen
