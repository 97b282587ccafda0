// Identifier fields and timing rules of the extended-frame transport.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace nimbrel::motor {

// Longest single receive wait, so a call ends at its deadline, not a slice after it.
inline constexpr double kReceiveSlice = 0.1;
// Pause between attempts of a retrying send.
inline constexpr double kRetryPause = 0.1;
// Upper bound on frames dropped before a request that waits for its reply,
// so a bus that never falls silent cannot hold the request back.
inline constexpr int kStaleFrameDrainLimit = 256;

constexpr double receive_slice(double remaining) noexcept {
    return remaining < kReceiveSlice ? remaining : kReceiveSlice;
}

// The replying motor's id sits in bits 8-15 of a reply identifier.
constexpr std::uint32_t reply_motor_id(std::uint64_t arbitration_id) noexcept {
    return static_cast<std::uint32_t>((arbitration_id >> 8) & 0xFF);
}

constexpr std::uint32_t comm_type_of(std::uint64_t arbitration_id) noexcept {
    return static_cast<std::uint32_t>((arbitration_id >> 24) & 0x3F);
}

// Requests carry the addressed motor in bits 0-7.
constexpr std::uint32_t request_motor_id(std::uint64_t arbitration_id) noexcept {
    return static_cast<std::uint32_t>(arbitration_id & 0xFF);
}

// "['01', '02', 'FF']": the byte list form of the diagnostic lines.
std::string format_byte_list(std::span<const std::uint8_t> bytes);

}  // namespace nimbrel::motor
