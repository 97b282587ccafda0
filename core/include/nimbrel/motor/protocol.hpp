// Frames of the joint motors: the request of each communication type as one
// frame value, the status reply, the fault and mode tables, the control modes,
// the parameter index table and the defaults every operation shares.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace nimbrel::motor {

using FrameData = std::array<std::uint8_t, 8>;

enum class CommType : std::uint8_t {
    Mit = 1,
    Status = 2,
    Enable = 3,
    Stop = 4,
    SetZero = 6,
    SetId = 7,
    ParamRead = 17,
    ParamWrite = 18,
};

// The host's own id, carried in bits 8-15 of every management request.
inline constexpr std::uint32_t kHostId = 0xFD;

// Motor ids travel in the 8-bit field 0-7; anything wider spills into the host id.
inline constexpr std::int64_t kMaxFieldId = 0xFF;
// Ids the motors accept as their own CAN id.
inline constexpr std::int64_t kMinMotorId = 1;
inline constexpr std::int64_t kMaxMotorId = 127;

constexpr bool fits_id_field(std::int64_t id) noexcept { return id >= 0 && id <= kMaxFieldId; }
constexpr bool is_assignable_motor_id(std::int64_t id) noexcept { return id >= kMinMotorId && id <= kMaxMotorId; }

// One extended frame: the 29-bit identifier and its eight data bytes.
struct Frame {
    std::uint32_t arbitration_id = 0;
    FrameData data{};
    bool operator==(const Frame&) const = default;
};

// Management requests: the type in bits 24-28, the host id in 8-15, the motor in 0-7.
constexpr std::uint32_t request_id(CommType type, std::uint8_t motor_id) noexcept {
    return (std::uint32_t(type) << 24) | (kHostId << 8) | motor_id;
}

Frame status_request(std::uint8_t motor_id) noexcept;
Frame enable_request(std::uint8_t motor_id) noexcept;
Frame stop_request(std::uint8_t motor_id) noexcept;
Frame set_zero_request(std::uint8_t motor_id) noexcept;
// Type 7: the new id sits in bits 16-23 and the master id in 8-15; no data.
Frame set_id_request(std::uint8_t current_id, std::uint8_t new_id, std::uint8_t master_id = kHostId) noexcept;

// Parameter frames: the index low byte first in bytes 0-1, the value from byte 4.
Frame parameter_read_request(std::uint8_t motor_id, std::uint16_t index) noexcept;
Frame parameter_write_u8_request(std::uint8_t motor_id, std::uint16_t index, std::uint8_t value) noexcept;
Frame parameter_write_single_request(std::uint8_t motor_id, std::uint16_t index,
                                     const std::array<std::uint8_t, 4>& single) noexcept;

// ---- status reply ----

inline constexpr std::size_t kStatusBytes = 8;

// The range a 16-bit code spans, as the motor model's configuration gives it.
struct Range {
    double min = 0.0;
    double max = 0.0;
};

struct StatusRanges {
    Range angle, velocity, torque;
};

struct StatusFeedback {
    double angle = 0.0;
    double velocity = 0.0;
    double torque = 0.0;
    double temperature = 0.0;
};

// The eight data bytes of a status reply: angle, velocity, torque and
// temperature (tenths of a degree), each high byte first. The bytes are taken
// as given (the transport delivers 0..255), so the decode never masks them.
StatusFeedback decode_status(const std::array<std::int64_t, kStatusBytes>& bytes, const StatusRanges& ranges) noexcept;

// Bits 16-23 of a reply identifier: mode in the top two, fault flags below.
struct ModeFault {
    std::uint8_t mode = 0;
    std::uint8_t fault_code = 0;
};

constexpr ModeFault decode_mode_fault(std::uint8_t bits_16_23) noexcept {
    return {static_cast<std::uint8_t>((bits_16_23 >> 6) & 0x3), static_cast<std::uint8_t>(bits_16_23 & 0x3F)};
}

// The low 64 bits of a reply identifier are all its fields need.
constexpr ModeFault reply_mode_fault(std::uint64_t arbitration_id) noexcept {
    return decode_mode_fault(static_cast<std::uint8_t>((arbitration_id >> 16) & 0xFF));
}

struct FaultFlag {
    std::uint8_t mask;
    std::string_view text;
};

// In the order the flags are tested and listed.
inline constexpr std::array<FaultFlag, 6> kFaultFlags{{
    {0x20, "Not calibrated"},
    {0x10, "Stall overload"},
    {0x08, "Encoder fault"},
    {0x04, "Overtemp"},
    {0x02, "Driver fault"},
    {0x01, "Undervoltage"},
}};

inline constexpr std::array<std::string_view, 4> kModeTexts{"Reset mode", "Cali mode", "Motor mode", "Unknown mode"};

std::string_view mode_text(std::uint8_t mode) noexcept;
// The set flags' texts joined by ", ", or "Normal".
std::string fault_text(std::uint8_t fault_code);

// ---- control modes (values of RUN_MODE) ----

struct ControlMode {
    std::string_view name;
    std::uint8_t value;
};

inline constexpr std::array<ControlMode, 5> kControlModes{{
    {"mit", 0}, {"pp", 1}, {"speed", 2}, {"current", 3}, {"csp", 5},
}};

// ---- parameter indexes ----

enum class WireType { u8, single };

struct ParameterInfo {
    std::uint16_t index;
    std::string_view name;
    WireType type;
};

inline constexpr std::uint16_t kRunMode = 0x7005;
inline constexpr std::uint16_t kLocRef = 0x7016;
inline constexpr std::uint16_t kLimitSpd = 0x7017;
inline constexpr std::uint16_t kLimitCur = 0x7018;
inline constexpr std::uint16_t kMechPos = 0x7019;
inline constexpr std::uint16_t kIqf = 0x701A;
inline constexpr std::uint16_t kMechVel = 0x701B;
inline constexpr std::uint16_t kVbus = 0x701C;
inline constexpr std::uint16_t kZeroSta = 0x7029;

inline constexpr std::array<ParameterInfo, 9> kParameters{{
    {kRunMode, "RUN_MODE", WireType::u8},
    {kLocRef, "LOC_REF", WireType::single},
    {kLimitSpd, "LIMIT_SPD", WireType::single},
    {kLimitCur, "LIMIT_CUR", WireType::single},
    {kMechPos, "mechPos", WireType::single},
    {kIqf, "iqf", WireType::single},
    {kMechVel, "mechVel", WireType::single},
    {kVbus, "VBUS", WireType::single},
    {kZeroSta, "zero_sta", WireType::u8},
}};

const ParameterInfo* find_parameter(std::int64_t index) noexcept;

// Unknown indexes are read as one byte.
WireType read_type_of(std::int64_t index) noexcept;

// Bytes a read reply must carry for the index's decode.
std::size_t reply_bytes_needed(WireType type) noexcept;

struct TelemetryItem {
    std::uint16_t index;
    std::string_view key;
};

// Read order of the basic telemetry.
inline constexpr std::array<TelemetryItem, 4> kTelemetry{{
    {kMechPos, "mech_pos"}, {kMechVel, "mech_vel"}, {kIqf, "iqf"}, {kVbus, "vbus"},
}};

// Value of a read reply: byte 4, or the single in bytes 4..7; nullopt when the reply is too short.
using ParameterValue = std::variant<std::int64_t, double>;
std::optional<ParameterValue> decode_parameter_reply(std::int64_t index, std::span<const std::uint8_t> reply);

// ---- defaults shared by the operations ----

// Receive deadline of an operation that waits for a motor's reply.
inline constexpr double kDefaultReplyTimeout = 1.0;
// Receive deadline of the parameter writes of the CSP flow.
inline constexpr double kDefaultWriteTimeout = 0.2;
// A batch without ids covers motors 1..8.
inline constexpr std::array<int, 8> kDefaultMotorIds{1, 2, 3, 4, 5, 6, 7, 8};

// ---- fixed timings of the management sequences ----

inline constexpr double kStopSettle = 0.1;          // after a stop, before the next frame
inline constexpr double kBatchPause = 0.01;         // after each motor of a batch
inline constexpr double kZeroSettle = 0.2;          // after an answered set-zero frame
inline constexpr double kZeroRetryPause = 0.2;      // after an unverified attempt that is retried
inline constexpr int kZeroAttempts = 3;
inline constexpr double kZeroTolerance = 0.05;      // rad; the bound itself counts as zero

}  // namespace nimbrel::motor
