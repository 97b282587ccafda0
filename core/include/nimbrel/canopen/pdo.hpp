// Reception and decoding of a UM drive's TPDO1 (velocity and position, both
// signed 32-bit little-endian).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace nimbrel::canopen {

inline constexpr std::size_t kTpdo1Length = 8;  // two 32-bit objects
inline constexpr std::int64_t kDefaultPositionResolution = 2097152;  // counts per revolution, 2^21

// Where the kernel's classic CAN frame keeps what the receive loop reads.
struct PdoFrameHeader {
    std::uint32_t id;  // 29-bit identifier, flags dropped
    bool remote;       // remote-transmission request
    bool error;        // error frame
    std::uint8_t length;
};

// The fields of a 16-byte frame read from a raw socket; nullopt when fewer
// than 16 bytes came.
std::optional<PdoFrameHeader> read_frame_header(std::span<const std::uint8_t> frame) noexcept;

// A frame carries a sample of the TPDO1 with this COB-id only when it is a
// data frame (no remote-request or error flag) with all eight bytes: a remote
// request or a shorter PDO (another mapping) would decode into a made-up sample.
bool is_tpdo1_sample(const PdoFrameHeader& frame, std::int64_t cob_id) noexcept;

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
