// The lift drive's digital-input word (CiA 402 object 0x60FD): limit and home
// switches in bits 0-2, SI levels of channels 1-6 in bits 4-9, physical levels
// of DI1-DI6 in bits 24-29.
#pragma once

#include <array>
#include <cstdint>

namespace nimbrel::canopen {

inline constexpr int kFirstInputChannel = 1;
inline constexpr int kLastInputChannel = 6;
inline constexpr int kInputChannels = kLastInputChannel - kFirstInputChannel + 1;

struct DigitalInputs {
    std::uint32_t raw;
    bool negative_limit;  // bit 0
    bool positive_limit;  // bit 1
    bool home;            // bit 2
    std::array<bool, kInputChannels> si_levels;  // channel 1 first; active-true after inversion

    friend constexpr bool operator==(const DigitalInputs&, const DigitalInputs&) = default;
};

constexpr bool is_input_channel(std::int64_t channel) noexcept {
    return channel >= kFirstInputChannel && channel <= kLastInputChannel;
}

// `word` is any integer's low 64 bits (two's complement); only its low 32
// bits are kept, so a word read signed or unsigned decodes alike. Active-low
// inputs have their SI levels inverted; the CiA 402 bits never are.
DigitalInputs decode_digital_inputs(std::uint64_t word, bool active_low) noexcept;

// The physical level of DI<channel> in `raw` (DI1 is bit 24); false for a
// channel outside 1..6.
bool physical_di_level_high(std::uint64_t raw, std::int64_t channel) noexcept;

}  // namespace nimbrel::canopen
