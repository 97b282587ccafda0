/*
 * Checks the CANopen value helpers against tables of expected results. It covers sign decoding of
 * raw replies at a given bit width, reading a value as a signed 32-bit number, and turning an rpm
 * speed into a tenths-of-rpm target with its wire word. It also covers the rad/s to rpm factor and
 * the CiA 402 state name of a statusword. Each test walks a case table and tags failures with the
 * case name or input, so a failing row can be identified.
 */
#include <gtest/gtest.h>

#include <limits>
#include <numbers>

#include "nimbrel/canopen/cia402.hpp"
#include "nimbrel/canopen/units.hpp"
#include "nimbrel/canopen/values.hpp"

using namespace nimbrel::canopen;

// decode_signed keeps only the low `bits` of raw and treats the top kept bit as the sign. For
// example, 0xFFFFFFFE at 16 bits keeps 0xFFFE and gives -2, and 0x10005 at 16 bits keeps 0x0005
// and gives 5. At width 1, raw 1 gives -1.
TEST(DecodeSigned, MaskedToWidthThenSigned) {
    struct Case {
        const char* name;
        std::uint64_t raw;
        unsigned bits;
        std::int64_t value;
    };
    const Case cases[] = {
        {"8-bit min", 0x80, 8, -128},
        {"8-bit max", 0x7F, 8, 127},
        {"16-bit -1", 0xFFFF, 16, -1},
        {"32-bit -1", 0xFFFFFFFF, 32, -1},
        {"32-bit max", 0x7FFFFFFF, 32, 0x7FFFFFFF},
        {"16-bit object in a sign-extended 4-byte reply", 0xFFFFFFFE, 16, -2},
        {"bits above the width dropped", 0x10005, 16, 5},
        {"64-bit", 0xFFFFFFFFFFFFFFFF, 64, -1},
        {"1-bit", 1, 1, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_signed(c.raw, c.bits), c.value) << c.name;
}

// to_i32 takes no width and only the low 32 bits count. 0x100000005 drops bit 32 and gives 5,
// 0x80000000 gives the int32 minimum, and 0xFFFE stays positive because bit 31 is clear.
TEST(ToI32, SignAppliedOnceWithoutMask) {
    struct Case {
        std::int64_t raw, value;
    };
    const Case cases[] = {
        {0x7FFFFFFF, 2147483647}, {0x80000000, -2147483648LL}, {0xFFFFFFFF, -1},
        {0xFFFFFFFE, -2},         {-5, -5},                     {0x100000005LL, 5},
        {0, 0},                   {0xFFFE, 0xFFFE},
    };
    for (const auto& c : cases) EXPECT_EQ(to_i32(c.raw), c.value) << c.raw;
}

// speed_target clamps the speed to plus or minus the limit, scales it by ten and rounds half to
// even. It also returns the two's-complement 32-bit word in `wire`. For example, -500 at limit 330
// becomes -3300, sent as 0xFFFFF31C, and 12.25 gives 122.5, which rounds to 122. A zero limit
// forces 0 even for infinite speeds, while an infinite limit removes the cap.
TEST(SpeedTarget, ClampScaleRoundAndMask) {
    struct Case {
        const char* name;
        double speed, limit;
        std::int32_t tenths;
        std::uint32_t wire;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"clamped up", 500, 330, 3300, 0x00000CE4},
        {"clamped down", -500, 330, -3300, 0xFFFFF31C},
        {"12.25 to even below", 12.25, 330, 122, 122},
        {"12.35 above (binary value)", 12.35, 330, 124, 124},
        {"0.05 to zero", 0.05, 330, 0, 0},
        {"0.25 to even", 0.25, 330, 2, 2},
        {"-0.25 to even", -0.25, 330, -2, 0xFFFFFFFE},
        {"0.35 to even", 0.35, 330, 4, 4},
        {"zero", 0.0, 330, 0, 0},
        {"+inf", inf, 330, 3300, 3300},
        {"-inf", -inf, 330, -3300, 0xFFFFF31C},
        {"60 rpm", 60.0, 330, 600, 600},
        {"limit itself", 330, 330, 3300, 3300},
        {"zero limit, forward", 500, 0.0, 0, 0},
        {"zero limit, reverse", -500, 0.0, 0, 0},
        {"zero limit, +inf", inf, 0.0, 0, 0},
        {"zero limit, -inf", -inf, 0.0, 0, 0},
        {"negative zero limit", 12.5, -0.0, 0, 0},
        {"no cap, forward", 5000, inf, 50000, 50000},
        {"no cap, reverse", -5000, inf, -50000, 0xFFFF3CB0},
        {"no cap, rounding", 0.25, inf, 2, 2},
    };
    for (const auto& c : cases) {
        const auto t = speed_target(c.speed, c.limit);
        // ASSERT rather than EXPECT, so a refused result stops the row before its tenths and wire
        // fields are compared.
        ASSERT_EQ(t.error, SpeedTargetError::None) << c.name;
        EXPECT_EQ(t.tenths_rpm, c.tenths) << c.name;
        EXPECT_EQ(t.wire, c.wire) << c.name;
    }
}

// Refused inputs are reported through the error field. A negative or NaN limit is InvalidLimit. A
// NaN speed is NotANumber even under a zero limit that would otherwise give 0. A speed whose
// tenths leave the int32 range is OutOfRange: for example, 3e8 rpm is 3e9 tenths, above
// 2147483647.
TEST(SpeedTarget, RefusedInputs) {
    struct Case {
        const char* name;
        double speed, limit;
        SpeedTargetError error;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"negative limit (would turn 0 into 10 rpm)", 0.0, -10, SpeedTargetError::InvalidLimit},
        {"NaN limit", 0.0, nan, SpeedTargetError::InvalidLimit},
        {"NaN speed", nan, 330, SpeedTargetError::NotANumber},
        {"NaN speed under a zero limit", nan, 0.0, SpeedTargetError::NotANumber},
        {"infinite speed without a cap", inf, inf, SpeedTargetError::OutOfRange},
        {"beyond 32 bits without a cap", 3e8, inf, SpeedTargetError::OutOfRange},
        {"beyond 32 bits", 3e8, 1e9, SpeedTargetError::OutOfRange},
        {"below 32 bits", -3e8, 1e9, SpeedTargetError::OutOfRange},
    };
    for (const auto& c : cases) EXPECT_EQ(speed_target(c.speed, c.limit).error, c.error) << c.name;
}

// The accepted range matches int32 exactly. 214748364.7 scales to 2147483647 and -214748364.8 to
// the int32 minimum, while 214748364.8 would be 2147483648, one past the maximum.
TEST(SpeedTarget, EdgesOfThe32BitRange) {
    EXPECT_EQ(speed_target(214748364.7, 1e9).tenths_rpm, 2147483647);
    EXPECT_EQ(speed_target(-214748364.8, 1e9).tenths_rpm, std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(speed_target(214748364.8, 1e9).error, SpeedTargetError::OutOfRange);
}

// 2π rad/s is one turn per second, so 60 rpm, or 600 tenths. 40 rad/s is about 382 rpm, above the
// 330 limit, so it clamps to 3300 = 0xCE4.
TEST(RadsToRpm, TwoPiIsSixty) {
    EXPECT_DOUBLE_EQ(rads_to_rpm(2.0 * std::numbers::pi), 60.0);
    EXPECT_EQ(speed_target(rads_to_rpm(2.0 * std::numbers::pi), 330).tenths_rpm, 600);
    EXPECT_EQ(speed_target(rads_to_rpm(40.0), 330).wire, 0x00000CE4u);
}

// Statuswords that match no named state are rendered as UNKNOWN with four hex digits. High bits
// such as 0xA000 in 0xA060 leave the named state unchanged.
TEST(Cia402, StateOfStatusword) {
    struct Case {
        std::uint16_t sw;
        const char* text;
    };
    const Case cases[] = {
        {0x0237, "OPERATION_ENABLED"},
        {0x0233, "SWITCHED_ON"},
        {0x0231, "READY_TO_SWITCH_ON"},
        {0x0250, "SWITCH_ON_DISABLED"},
        {0x0270, "SWITCH_ON_DISABLED"},  // quick-stop bit set
        {0x0040, "SWITCH_ON_DISABLED"},
        {0x0218, "FAULT"},
        {0x021F, "FAULT"},
        {0xFFFF, "FAULT"},
        {0x0027, "OPERATION_ENABLED"},
        {0x0007, "UNKNOWN(0x0007)"},     // quick stop active
        {0x0000, "UNKNOWN(0x0000)"},     // not ready to switch on
        {0x0217, "UNKNOWN(0x0217)"},
        {0xA060, "SWITCH_ON_DISABLED"},
        {0xA001, "UNKNOWN(0xA001)"},
    };
    for (const auto& c : cases) EXPECT_EQ(cia402_state_text(c.sw), c.text) << c.sw;
}
