/*
 * Tests the motor codec, which maps a double linearly onto 0..65535 between a minimum and a
 * maximum and maps it back again. It also converts doubles to four little-endian IEEE
 * single-precision bytes and reads them back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "nimbrel/motor/codec.hpp"

using namespace nimbrel::motor;

struct EncodeCase {
    double value, min, max;
    std::int64_t code;
};

// Encoding clamps the value to the range and truncates. For example, 0 over -12.5..12.5 is 0.5 ×
// 65535 = 32767.5, which becomes 32767, and 1.0 is 13.5/25 × 65535 = 35388.9, which becomes 35388.
// Out-of-range values and infinities land on 0 or 65535.
TEST(Uint16Codec, EncodesWithClampAndTruncation) {
    const double inf = std::numeric_limits<double>::infinity();
    const EncodeCase cases[] = {
        {0.0, -12.5, 12.5, 32767},  {12.5, -12.5, 12.5, 65535}, {-12.5, -12.5, 12.5, 0},
        {100, -12.5, 12.5, 65535},  {-100, -12.5, 12.5, 0},     {inf, -12.5, 12.5, 65535},
        {-inf, -12.5, 12.5, 0},     {0, -1, 1, 32767},          {1.0, -12.5, 12.5, 35388},
        {0.0, 0.0, 500.0, 0},       {500.0, 0.0, 500.0, 65535},
    };
    for (const auto& c : cases) {
        const auto result = float_to_uint16(c.value, c.min, c.max);
        EXPECT_EQ(result.error, CodecError::none) << c.value;
        EXPECT_EQ(result.code, c.code) << c.value << " over " << c.min << ".." << c.max;
    }
}

// A range with min equal to max is reported as zero_range, and a NaN value as not_a_number,
// instead of being clamped.
TEST(Uint16Codec, ReportsZeroRangeAndNaN) {
    EXPECT_EQ(float_to_uint16(1.0, 2.0, 2.0).error, CodecError::zero_range);
    EXPECT_EQ(float_to_uint16(std::nan(""), -1.0, 1.0).error, CodecError::not_a_number);
}

// Decoding computes code / 65535 × (max - min) + min with no clamp. For example, 70000 gives
// 70000/65535 × 25 - 12.5 ≈ 14.2033. A zero-width range returns min.
TEST(Uint16Codec, DecodesOnTheLineWithoutClamp) {
    EXPECT_EQ(uint16_to_float(0, -12.5, 12.5), -12.5);
    EXPECT_EQ(uint16_to_float(65535, -12.5, 12.5), 12.5);
    EXPECT_NEAR(uint16_to_float(32767, -12.5, 12.5), -0.00019, 1e-5);
    EXPECT_NEAR(uint16_to_float(32768, -12.5, 12.5), 0.00019, 1e-5);
    EXPECT_NEAR(uint16_to_float(70000, -12.5, 12.5), 14.2033, 1e-4);
    EXPECT_EQ(uint16_to_float(1234, 3.0, 3.0), 3.0);
}

// Because encoding truncates, the decoded value never exceeds the input and lags it by less than
// one step of 25/65535. The 1e-12 allows for floating rounding.
TEST(Uint16Codec, RoundTripFallsBelowByLessThanOneStep) {
    const double step = 25.0 / 65535.0;
    for (double v : {-12.0, -1.0, 0.3, 1.0, 7.77, 12.4}) {
        const double back = uint16_to_float(static_cast<double>(float_to_uint16(v, -12.5, 12.5).code), -12.5, 12.5);
        EXPECT_LE(back, v + 1e-12);
        EXPECT_LT(v - back, step);
    }
}

// float_to_p4 returns an optional. 1e40 is beyond the single range and yields no value, while
// infinity converts to single infinity.
TEST(SingleCodec, BytesLeastSignificantFirst) {
    struct Case {
        double value;
        std::array<std::uint8_t, 4> bytes;
    };
    const Case cases[] = {
        {1.0, {0x00, 0x00, 0x80, 0x3F}},
        {-2.5, {0x00, 0x00, 0x20, 0xC0}},
        {0.1, {0xCD, 0xCC, 0xCC, 0x3D}},
    };
    for (const auto& c : cases) EXPECT_EQ(float_to_p4(c.value), c.bytes) << c.value;
    EXPECT_FALSE(float_to_p4(1e40).has_value());
    const auto inf_bytes = std::array<std::uint8_t, 4>{0x00, 0x00, 0x80, 0x7F};
    EXPECT_EQ(float_to_p4(std::numeric_limits<double>::infinity()), inf_bytes);
}

// p4_to_float takes an integer whose hex digits read in wire order, so 0x0000803F is the bytes 00
// 00 80 3F, which is 1.0. The single nearest 0.1 reads back as 0.10000000149011612.
TEST(SingleCodec, IntegerHoldsWireOrder) {
    EXPECT_EQ(p4_to_float(0x0000803F), 1.0);
    EXPECT_EQ(p4_to_float(0xCDCCCC3D), 0.10000000149011612);
    const std::uint8_t bytes[] = {0x00, 0x00, 0x20, 0xC0};
    EXPECT_EQ(read_le_single(bytes), -2.5f);
}
