/*
 * Turns a CiA 402 statusword into a drive state and its name. The fault bit is tested first, then
 * the mask and value patterns in table order with the first match winning; an unmatched word is
 * named UNKNOWN with its value in four hex digits.
 */
#include "nimbrel/canopen/cia402.hpp"

#include <cstdio>

namespace nimbrel::canopen {

Cia402State decode_cia402_state(std::uint16_t statusword) noexcept {
    if (statusword & kStatusFaultBit) return Cia402State::Fault;  // fault reaction active included
    for (const auto& p : kCia402Patterns) {
        if ((statusword & p.mask) == p.value) return p.state;
    }
    return Cia402State::Unknown;
}

std::string cia402_state_text(std::uint16_t statusword) {
    switch (decode_cia402_state(statusword)) {
        case Cia402State::Fault: return "FAULT";
        case Cia402State::OperationEnabled: return "OPERATION_ENABLED";
        case Cia402State::SwitchedOn: return "SWITCHED_ON";
        case Cia402State::ReadyToSwitchOn: return "READY_TO_SWITCH_ON";
        case Cia402State::SwitchOnDisabled: return "SWITCH_ON_DISABLED";
        case Cia402State::Unknown: break;
    }
    // "UNKNOWN(0x", four hex digits, ")" and the terminator fill exactly 16 bytes.
    char text[16];
    std::snprintf(text, sizeof text, "UNKNOWN(0x%04X)", unsigned(statusword));
    return text;
}

}  // namespace nimbrel::canopen
