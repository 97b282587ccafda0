/*
 * Checks how the first transmit PDO is configured. A mapping entry packs index, subindex and bit
 * length into one 32-bit word. clamp_period_ms and inhibit_100us turn a requested period into
 * event-timer and inhibit values. tpdo1_configuration lists the nine object writes that disable
 * the PDO, remap it, set its timing and enable it again.
 */
#include <gtest/gtest.h>

#include "nimbrel/canopen/tpdo.hpp"

using namespace nimbrel::canopen;

// An entry holds the index in bits 31 to 16, the subindex in bits 15 to 8 and the length in bits 7
// to 0, so 0x2000 subindex 3 at 16 bits gives 0x20000310. Both mapped objects are 32 bits wide.
TEST(TpdoMapping, EntriesCarryIndexSubindexAndLength) {
    struct Case {
        const char* name;
        std::uint32_t entry, expected;
    };
    const Case cases[] = {
        {"velocity sensor", kMapVelocitySensor, 0x60690020},
        {"position actual internal", kMapPositionActual, 0x60630020},
        {"subindex in bits 15..8", um::mapping_entry(0x2000, 3, 16), 0x20000310},
    };
    for (const auto& c : cases) EXPECT_EQ(c.entry, c.expected) << c.name;
    EXPECT_EQ(kMapVelocitySensor >> 16, 0x6069u);
    EXPECT_EQ((kMapVelocitySensor >> 8) & 0xFF, 0u);
    EXPECT_EQ(kMapVelocitySensor & 0xFF, 32u);
}

// The period is clamped to the range 5 to 1000 ms, including at both int64 limits. The inhibit
// time is the clamped period times 10, so 20 ms gives 200 units of 100 µs.
TEST(TpdoTiming, PeriodClampedAndInhibitInHundredMicroseconds) {
    struct Case {
        std::int64_t requested, period, inhibit;
    };
    const Case cases[] = {
        {20, 20, 200},     {5, 5, 50},           {4, 5, 50},          {3, 5, 50},
        {0, 5, 50},        {-10, 5, 50},         {1000, 1000, 10000}, {1001, 1000, 10000},
        {5000, 1000, 10000}, {INT64_MAX, 1000, 10000}, {INT64_MIN, 5, 50},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clamp_period_ms(c.requested), c.period) << c.requested;
        EXPECT_EQ(inhibit_100us(clamp_period_ms(c.requested)), c.inhibit) << c.requested;
    }
}

// The order is fixed. First, bit 31 is set in the COB-ID at 0x1800:1 to invalidate the PDO and the
// mapping count at 0x1A00:0 is zeroed. Next both entries are written, the count becomes 2, and
// subindexes 2, 3 and 5 are set. Last, the COB-ID is written again without bit 31. The fourth
// field of each write is its size in bytes.
TEST(TpdoConfiguration, NineWritesInvalidateRemapTimeAndValidate) {
    const auto writes = tpdo1_configuration(1, 20);
    const ObjectWrite expected[] = {
        {0x1800, 1, 0x80000181, 4}, {0x1A00, 0, 0, 1},  {0x1A00, 1, 0x60690020, 4},
        {0x1A00, 2, 0x60630020, 4}, {0x1A00, 0, 2, 1},  {0x1800, 2, 254, 1},
        {0x1800, 3, 200, 2},        {0x1800, 5, 20, 2}, {0x1800, 1, 0x181, 4},
    };
    ASSERT_EQ(writes.size(), std::size(expected));
    for (std::size_t i = 0; i < writes.size(); ++i) EXPECT_EQ(writes[i], expected[i]) << "step " << i + 1;
}

// Node ids are simply added to 0x180, and tpdo1_cob_id returns the same value as the final write.
TEST(TpdoConfiguration, NodeAndPeriodEnterTheirWrites) {
    struct Case {
        std::int64_t node, period_ms;
        std::int64_t invalid_cob, inhibit, timer, valid_cob;
    };
    const Case cases[] = {
        {1, 20, 0x80000181, 200, 20, 0x181},
        {5, 0, 0x80000185, 50, 5, 0x185},
        {127, 5000, 0x800001FF, 10000, 1000, 0x1FF},
        // Not validated: a node id out of range still adds to the base.
        {0, 100, 0x80000180, 1000, 100, 0x180},
    };
    for (const auto& c : cases) {
        const auto writes = tpdo1_configuration(c.node, c.period_ms);
        // Entries 0, 6, 7 and 8 are the invalidate, inhibit, event-timer and validate writes of
        // the nine-step sequence.
        EXPECT_EQ(writes[0].value, c.invalid_cob) << c.node;
        EXPECT_EQ(writes[6].value, c.inhibit) << c.period_ms;
        EXPECT_EQ(writes[7].value, c.timer) << c.period_ms;
        EXPECT_EQ(writes[8].value, c.valid_cob) << c.node;
        EXPECT_EQ(tpdo1_cob_id(c.node), c.valid_cob);
    }
}
