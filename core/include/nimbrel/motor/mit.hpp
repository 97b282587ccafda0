// The MIT command frame (communication type 1): five set-points in one frame,
// the torque code in the identifier and the other four codes in the data.
#pragma once

#include <array>
#include <cstdint>

#include "nimbrel/motor/protocol.hpp"

namespace nimbrel::motor {

inline constexpr std::uint32_t kMitCommand = std::uint32_t(CommType::Mit) << 24;

// 16-bit codes of the five quantities, each from float_to_uint16 over the
// motor model's range for it.
struct MitCodes {
    std::uint16_t torque = 0;
    std::uint16_t position = 0;
    std::uint16_t velocity = 0;
    std::uint16_t kp = 0;
    std::uint16_t kd = 0;
};

// Bits 24-28 type 1, bits 8-23 the torque code, bits 0-7 the motor. The id is
// an 8-bit value by type, so it can never spill into the torque field.
constexpr std::uint32_t mit_arbitration_id(std::uint16_t torque_code, std::uint8_t motor_id) noexcept {
    return kMitCommand | (std::uint32_t(torque_code) << 8) | motor_id;
}

// Position, velocity, kp, kd, each high byte first.
constexpr std::array<std::uint8_t, 8> mit_data(const MitCodes& codes) noexcept {
    std::array<std::uint8_t, 8> data{};
    const std::uint16_t ordered[] = {codes.position, codes.velocity, codes.kp, codes.kd};
    for (int i = 0; i < 4; ++i) {
        data[2 * i] = static_cast<std::uint8_t>((ordered[i] >> 8) & 0xFF);
        data[2 * i + 1] = static_cast<std::uint8_t>(ordered[i] & 0xFF);
    }
    return data;
}

constexpr Frame mit_frame(std::uint8_t motor_id, const MitCodes& codes) noexcept {
    return {mit_arbitration_id(codes.torque, motor_id), mit_data(codes)};
}

}  // namespace nimbrel::motor
