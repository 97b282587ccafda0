#include "nimbrel/canopen/pdo.hpp"

#include <cstring>

#include "nimbrel/canopen/frame.hpp"
#include "nimbrel/canopen/units.hpp"

namespace nimbrel::canopen {

namespace {

constexpr std::uint32_t kRemoteFlag = 0x40000000;
constexpr std::uint32_t kErrorFlag = 0x20000000;
constexpr std::size_t kLengthOffset = 4;

std::int32_t i32_le(const std::uint8_t* p) noexcept {
    const std::uint32_t u = std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
                            (std::uint32_t(p[3]) << 24);
    return static_cast<std::int32_t>(u);
}

}  // namespace

std::optional<PdoFrameHeader> read_frame_header(std::span<const std::uint8_t> frame) noexcept {
    if (frame.size() < kKernelFrameSize) return std::nullopt;
    std::uint32_t word;  // host byte order, as the kernel writes it
    std::memcpy(&word, frame.data(), sizeof word);
    return PdoFrameHeader{word & kCanIdMask, (word & kRemoteFlag) != 0, (word & kErrorFlag) != 0, frame[kLengthOffset]};
}

bool is_tpdo1_sample(const PdoFrameHeader& frame, std::int64_t cob_id) noexcept {
    return std::int64_t(frame.id) == cob_id && !frame.remote && !frame.error && frame.length == kTpdo1Length;
}

Tpdo1Raw decode_tpdo1(std::span<const std::uint8_t, kTpdo1Length> data) noexcept {
    return {i32_le(data.data()), i32_le(data.data() + 4)};
}

Tpdo1Sample tpdo1_sample(const Tpdo1Raw& raw, double direction, double position_resolution) noexcept {
    const double velocity_rpm = rpm_of_01rpm(raw.velocity_01rpm) * direction;
    const double position_rad = (((raw.position_raw * 2.0) * kPi) / position_resolution) * direction;
    return {velocity_rpm, rads_of_rpm(velocity_rpm), position_rad};
}

}  // namespace nimbrel::canopen
