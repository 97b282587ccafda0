// CiA 402 drive state from the status word.
#pragma once

#include <cstdint>
#include <string>

namespace nimbrel::canopen {

inline constexpr std::uint16_t kStatusFaultBit = 0x08;

enum class Cia402State : std::uint8_t {
    Fault,
    OperationEnabled,
    SwitchedOn,
    ReadyToSwitchOn,
    SwitchOnDisabled,
    Unknown,  // not ready to switch on, quick stop active
};

struct StatePattern {
    std::uint16_t mask;
    std::uint16_t value;
    Cia402State state;
};

// Tested in this order after the fault bit. Switch on disabled ignores bit 5
// (quick stop), which is undefined in that state.
inline constexpr StatePattern kCia402Patterns[] = {
    {0x6F, 0x27, Cia402State::OperationEnabled},
    {0x6F, 0x23, Cia402State::SwitchedOn},
    {0x6F, 0x21, Cia402State::ReadyToSwitchOn},
    {0x4F, 0x40, Cia402State::SwitchOnDisabled},
};

Cia402State decode_cia402_state(std::uint16_t statusword) noexcept;

// "OPERATION_ENABLED", ... or "UNKNOWN(0x0270)" with the status word's digits.
std::string cia402_state_text(std::uint16_t statusword);

}  // namespace nimbrel::canopen
