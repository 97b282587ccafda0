/*
 * Unpacks a digital input word. Only the low 32 bits feed the decoded result: bits 0 to 2 become
 * separate flags and bits 4 upward give one level per channel, inverted when active_low;
 * physical_di_level_high instead reads the raw word from bit 24 by channel number.
 */
#include "nimbrel/canopen/digital_inputs.hpp"

namespace nimbrel::canopen {

namespace {

constexpr int kSiFirstBit = 4;
constexpr int kPhysicalFirstBit = 24;

constexpr bool bit(std::uint64_t word, int n) noexcept { return ((word >> n) & 1u) != 0; }

}  // namespace

DigitalInputs decode_digital_inputs(std::uint64_t word, bool active_low) noexcept {
    const auto di = static_cast<std::uint32_t>(word & 0xFFFFFFFFu);
    DigitalInputs result{di, bit(di, 0), bit(di, 1), bit(di, 2), {}};
    // With active_low set, a cleared bit gives true and a set bit false.
    for (int k = 0; k < kInputChannels; ++k) result.si_levels[k] = bit(di, kSiFirstBit + k) != active_low;
    return result;
}

bool physical_di_level_high(std::uint64_t raw, std::int64_t channel) noexcept {
    if (!is_input_channel(channel)) return false;
    // kFirstInputChannel maps to bit 24 and later channels follow in order; channels failing
    // is_input_channel read low.
    return bit(raw, kPhysicalFirstBit + static_cast<int>(channel) - kFirstInputChannel);
}

}  // namespace nimbrel::canopen
