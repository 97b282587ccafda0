// Vocabulary of the lift's CiA 402 drive: object indexes, modes, control-word
// bits and commands, status-word values.
#pragma once

#include <cstdint>

#include "nimbrel/canopen/cia402.hpp"

namespace nimbrel::canopen::lift {

// A table entry that pairs a constant's name with its value.
struct Constant {
    const char* name;
    std::int64_t value;
};

inline constexpr Constant kObjectIndexes[] = {
    {"OD_CONTROL_WORD", 0x6040},         {"OD_STATUS_WORD", 0x6041},
    {"OD_MODE_OF_OPERATION", 0x6060},    {"OD_MODE_OF_OPERATION_DISPLAY", 0x6061},
    {"OD_POSITION_ACTUAL", 0x6064},      {"OD_VELOCITY_ACTUAL", 0x606C},
    {"OD_TARGET_VELOCITY", 0x60FF},      {"OD_DIGITAL_INPUTS", 0x60FD},
    {"OD_TARGET_POSITION", 0x607A},      {"OD_PROFILE_VELOCITY", 0x6081},
    {"OD_PROFILE_ACCELERATION", 0x6083}, {"OD_PROFILE_DECELERATION", 0x6084},
};

// Configuration object of each digital input DI1..DI6.
struct InputConfig {
    std::int64_t channel;
    std::int64_t index;
};
// DI1 to DI6 take consecutive indexes from 0x2400, so DI4 is 0x2403.
inline constexpr InputConfig kDigitalInputConfig[] = {
    {1, 0x2400}, {2, 0x2401}, {3, 0x2402}, {4, 0x2403}, {5, 0x2404}, {6, 0x2405},
};

// MODE_VELOCITY has the same value, 3, as um::kModeProfileVelocity.
inline constexpr Constant kModes[] = {{"MODE_POSITION", 1}, {"MODE_VELOCITY", 3}};

// Bits that are ORed onto a command word. CW_HALT is listed here but is not part of
// kCwPositionMove.
inline constexpr std::int64_t kCwNewSetpoint = 0x10;
inline constexpr std::int64_t kCwChangeImmediately = 0x20;
inline constexpr std::int64_t kCwPpOnlineUpdate = 0x1000;
inline constexpr std::int64_t kCwHalt = 0x100;
inline constexpr Constant kControlWordBits[] = {
    {"CW_NEW_SETPOINT", kCwNewSetpoint},
    {"CW_CHANGE_IMMEDIATELY", kCwChangeImmediately},
    {"CW_PP_ONLINE_UPDATE", kCwPpOnlineUpdate},
    {"CW_HALT", kCwHalt},
};

// kCwPositionMove builds on this value: 0x0F | 0x10 | 0x20 | 0x1000 gives 0x103F.
inline constexpr std::int64_t kCmdEnableOperation = 0x0F;
inline constexpr Constant kCommands[] = {
    {"CMD_DISABLE_VOLTAGE", 0},    {"CMD_SHUTDOWN", 6},           {"CMD_SWITCH_ON", 7},
    {"CMD_ENABLE_OPERATION", kCmdEnableOperation}, {"CMD_FAULT_RESET", 0x80},
};

// Starts a profile-position move at once.
inline constexpr std::int64_t kCwPositionMove =
    kCmdEnableOperation | kCwNewSetpoint | kCwChangeImmediately | kCwPpOnlineUpdate;

// SW_OPERATION_ENABLED is the value that kCia402Patterns matches under mask 0x6F, so it only holds
// for a status word after that masking.
inline constexpr Constant kStatusValues[] = {
    {"SW_OPERATION_ENABLED", 0x27},
    {"SW_FAULT", kStatusFaultBit},  // the bit parse_cia402_state tests first
    {"SW_TARGET_REACHED", 0x400},
};

// This is the same 0.15 s as kSdoTimeoutS in sdo.hpp, kept in the lift namespace.
inline constexpr double kSdoTimeoutS = 0.15;

}  // namespace nimbrel::canopen::lift
