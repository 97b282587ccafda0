/*
 * Checks decode_digital_inputs, which turns a raw input word into several parts: the low 32 bits
 * kept as raw, three flags from bits 0 to 2, and six SI levels from bits 4 to 9. The SI levels are
 * inverted when active_low is set. Also checks physical_di_level_high, which reads channels 1 to 6
 * from bits 24 to 29.
 */
#include <gtest/gtest.h>

#include "nimbrel/canopen/digital_inputs.hpp"

using namespace nimbrel::canopen;

// Only the SI levels follow active_low; the three flags read the bits as they are. Bit 3 decodes
// nothing. The raw field keeps only the low 32 bits, so an all-ones word becomes 0xFFFFFFFF and
// bit 32 is lost.
TEST(DigitalInputs, WordDecoding) {
    constexpr bool T = true, F = false;
    struct Case {
        const char* name;
        std::uint64_t word;
        bool active_low;
        DigitalInputs expected;
    };
    const Case cases[] = {
        {"all low, active-low", 0, T, {0, F, F, F, {T, T, T, T, T, T}}},
        {"all low, active-high", 0, F, {0, F, F, F, {F, F, F, F, F, F}}},
        {"SI bits set, active-low", 0x3F0, T, {0x3F0, F, F, F, {F, F, F, F, F, F}}},
        {"SI bits set, active-high", 0x3F0, F, {0x3F0, F, F, F, {T, T, T, T, T, T}}},
        {"SI1 set", 0x10, T, {0x10, F, F, F, {F, T, T, T, T, T}}},
        {"limits and home, active-low", 0x7, T, {0x7, T, T, T, {T, T, T, T, T, T}}},
        {"limits and home, active-high", 0x7, F, {0x7, T, T, T, {F, F, F, F, F, F}}},
        {"bit 3 decodes nothing", 0x8, F, {0x8, F, F, F, {F, F, F, F, F, F}}},
        {"-1 as 64-bit pattern", ~std::uint64_t(0), T, {0xFFFFFFFF, T, T, T, {F, F, F, F, F, F}}},
        {"bit 32 dropped", 0x100000001, F, {1, T, F, F, {F, F, F, F, F, F}}},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_digital_inputs(c.word, c.active_low), c.expected) << c.name;
}

// Bit 8 is the fifth SI bit counting from bit 4, so only index 4 goes high.
TEST(DigitalInputs, SiLevelsOfChannelFiveOnlyInBitEight) {
    const auto d = decode_digital_inputs(1u << 8, false);
    for (int k = 0; k < kInputChannels; ++k) EXPECT_EQ(d.si_levels[k], k == 4) << k;
}

// Channel k is read from bit 23 + k, so channel 1 is bit 24 and channel 6 is bit 29. Channels 0, 7
// and -1 read low even with every bit set, and bits 23 and 30 belong to no channel.
TEST(DigitalInputs, PhysicalLevels) {
    struct Case {
        std::uint64_t raw;
        std::int64_t channel;
        bool high;
    };
    const Case cases[] = {
        {0x01000000, 1, true},  {0x01000000, 2, false}, {0x20000000, 6, true}, {0x20000000, 5, false},
        {0x3F000000, 0, false}, {0x3F000000, 7, false}, {~std::uint64_t(0), 0, false},
        {~std::uint64_t(0), 7, false}, {~std::uint64_t(0), -1, false}, {0x00800000, 1, false},
        {0x40000000, 6, false},
    };
    for (const auto& c : cases) EXPECT_EQ(physical_di_level_high(c.raw, c.channel), c.high) << c.raw << " " << c.channel;
}
