// Object dictionary of the UM servo drives: the standard CiA 301/402 objects
// and the maker's parameters they are driven through, control words and modes.
#pragma once

#include <cstdint>

namespace nimbrel::canopen::um {

struct Object {
    const char* name;
    std::uint16_t index;
    std::uint8_t subindex;
};

// Every object the operations read or write, by the name the module gives it.
inline constexpr Object kControlWord{"OD_CONTROL_WORD", 0x6040, 0};
inline constexpr Object kStatusWord{"OD_STATUS_WORD", 0x6041, 0};
inline constexpr Object kErrorCode{"OD_ERROR_CODE", 0x603F, 0};
inline constexpr Object kModeOfOperation{"OD_MODE_OF_OPERATION", 0x6060, 0};
inline constexpr Object kModeDisplay{"OD_MODE_DISPLAY", 0x6061, 0};
inline constexpr Object kTargetVelocity{"OD_TARGET_VELOCITY", 0x60FF, 0};
inline constexpr Object kProfileAccel{"OD_PROFILE_ACCEL", 0x6083, 0};
inline constexpr Object kProfileDecel{"OD_PROFILE_DECEL", 0x6084, 0};
inline constexpr Object kPositionActual{"OD_POSITION_ACTUAL", 0x6063, 0};  // position actual internal value
inline constexpr Object kVelocitySensor{"OD_VELOCITY_SENSOR", 0x6069, 0};
inline constexpr Object kCurrentActual{"OD_CURRENT_ACTUAL", 0x6078, 0};
inline constexpr Object kControlMode{"OD_FN_CONTROL_MODE", 0x2102, 0};
inline constexpr Object kCanNodeId{"OD_PN_CAN_NODE_ID", 0x4506, 0};
inline constexpr Object kWriteProtect{"OD_PN_WRITE_PROTECT", 0x450A, 0};
inline constexpr Object kWatchdogMs{"OD_PN_CAN_WATCHDOG_MS", 0x450B, 0};
inline constexpr Object kWatchdogAction{"OD_PN_CAN_WATCHDOG_ACT", 0x450C, 0};
inline constexpr Object kAlarmClear{"OD_PN_ALARM_CLEAR", 0x4602, 0};
inline constexpr Object kReboot{"OD_PN_REBOOT", 0x4603, 0};
inline constexpr Object kAlarmCode{"OD_DN_ALARM_CODE", 0x5012, 0};
inline constexpr Object kMotorTemp{"OD_DN_MOTOR_TEMP", 0x501B, 0};
inline constexpr Object kDriverTemp{"OD_DN_DRIVER_TEMP", 0x501D, 0};

// In the order the module exposes them.
inline constexpr Object kObjects[] = {
    kControlWord,    kStatusWord,     kErrorCode,   kModeOfOperation, kModeDisplay,  kTargetVelocity,
    kProfileAccel,   kProfileDecel,   kPositionActual, kVelocitySensor, kCurrentActual, kControlMode,
    kCanNodeId,      kWriteProtect,   kWatchdogMs,  kWatchdogAction,  kAlarmClear,   kReboot,
    kAlarmCode,      kMotorTemp,      kDriverTemp,
};

// TPDO1 communication and mapping parameter indexes, and its mapping entries
// (index in bits 31-16, subindex in 15-8, length in bits in 7-0).
inline constexpr std::uint16_t kTpdo1Comm = 0x1800;
inline constexpr std::uint16_t kTpdo1Mapping = 0x1A00;
constexpr std::uint32_t mapping_entry(std::uint16_t index, std::uint8_t subindex, std::uint8_t bits) noexcept {
    return (std::uint32_t(index) << 16) | (std::uint32_t(subindex) << 8) | bits;
}
inline constexpr std::uint32_t kMapVelocitySensor = mapping_entry(0x6069, 0, 32);
inline constexpr std::uint32_t kMapPositionActual = mapping_entry(0x6063, 0, 32);

// Control words (CiA 402 commands).
inline constexpr std::uint16_t kCwShutdown = 0x06;
inline constexpr std::uint16_t kCwSwitchOn = 0x07;
inline constexpr std::uint16_t kCwEnableOperation = 0x0F;
inline constexpr std::uint16_t kCwDisableOperation = 0x07;
inline constexpr std::uint16_t kCwClearFault = 0x80;

inline constexpr std::int64_t kModeProfileVelocity = 3;
inline constexpr std::int64_t kControlModeCanopen = 20;

// Values of the maker's parameters.
inline constexpr std::int64_t kWriteProtectUnlocked = 1;
inline constexpr std::int64_t kWriteProtectLocked = 0;
inline constexpr std::int64_t kAlarmClearRequest = 1;
inline constexpr std::int64_t kRebootRequest = 1;

// Timing of the enable sequence and the parameter saves, seconds.
inline constexpr double kSaveWriteDelayS = 0.2;
inline constexpr double kRebootWriteTimeoutS = 0.3;
// The protection set again on the way out of an error (Ctrl-C included): short,
// as the speed commands' default, so it barely holds the error up.
inline constexpr double kRelockTimeoutS = 0.08;
inline constexpr double kRebootSettleS = 1.0;
inline constexpr double kNmtSettleS = 0.02;
inline constexpr double kAlarmClearSettleS = 0.02;
inline constexpr double kDisableSettleS = 0.03;

}  // namespace nimbrel::canopen::um
