/*
 * Tests the MIT command frame. The arbitration id combines the command type, the torque code and a
 * motor id, and the eight data bytes hold the other four 16-bit codes. The last test feeds
 * physical values through float_to_uint16 first, as a caller would.
 */
#include <gtest/gtest.h>

#include <array>
#include <limits>

#include "nimbrel/motor/codec.hpp"
#include "nimbrel/motor/mit.hpp"

using namespace nimbrel::motor;

namespace {

// Fails the current test if the codec reports an error, then narrows the code, which clamping
// keeps within 0..65535.
std::uint16_t code(double value, double min, double max) {
    const auto result = float_to_uint16(value, min, max);
    EXPECT_EQ(result.error, CodecError::none);
    return static_cast<std::uint16_t>(result.code);
}

}  // namespace

// The id is kMitCommand with the torque code shifted left 8 and the motor id in the low byte. For
// example, torque 0x1234 and motor 127 give 0x0112347F.
TEST(MitFrame, IdentifierCarriesTypeTorqueAndMotor) {
    EXPECT_EQ(kMitCommand, 0x01000000u);
    struct Case {
        std::uint16_t torque;
        std::uint8_t motor;
        std::uint32_t id;
    };
    const Case cases[] = {
        {0x7FFF, 5, 0x017FFF05},
        {0, 0, 0x01000000},
        {0xFFFF, 0xFF, 0x01FFFFFF},
        {0x1234, 127, 0x0112347F},
        {0xFFFF, 1, 0x01FFFF01},
    };
    for (const auto& c : cases) EXPECT_EQ(mit_arbitration_id(c.torque, c.motor), c.id) << std::hex << c.id;
}

// The first MitCodes member is the torque, which goes into the id, not the data; a torque of
// 0xFFFF therefore leaves all-zero data. Each remaining code is written high byte first, so 0x0102
// becomes 01 02.
TEST(MitFrame, DataIsFourCodesHighByteFirst) {
    struct Case {
        MitCodes codes;
        std::array<std::uint8_t, 8> data;
    };
    const Case cases[] = {
        {{0, 0x851E, 0x7FFF, 0xFFFF, 0}, {0x85, 0x1E, 0x7F, 0xFF, 0xFF, 0xFF, 0x00, 0x00}},
        {{0xFFFF, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
        {{0, 0x0102, 0x0304, 0x0506, 0x0708}, {1, 2, 3, 4, 5, 6, 7, 8}},
        {{0, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, {255, 255, 255, 255, 255, 255, 255, 255}},
    };
    for (const auto& c : cases) EXPECT_EQ(mit_data(c.codes), c.data);
}

// Position 0.5 encodes as 13/25 × 65535 = 34078.2, which becomes 34078 = 0x851E. kp 250 is half
// the range, giving 32767 = 0x7FFF. kp -1 clamps to 0 and kd 1e9 clamps to 65535.
TEST(MitFrame, ValuesThroughTheCodec) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double torque, position, velocity, kp, kd;
        std::uint32_t id;
        std::array<std::uint8_t, 8> data;
    };
    // Ranges: torque -10..10, position -12.5..12.5, velocity -15..15, kp 0..500, kd 0..5.
    const Case cases[] = {
        // midpoints give 32767, not 32768; gains at their minimum give 0
        {0.0, 0.0, 0.0, 0.0, 0.0, 0x017FFF05, {0x7F, 0xFF, 0x7F, 0xFF, 0, 0, 0, 0}},
        // maxima give 65535
        {10.0, 12.5, 15.0, 500.0, 5.0, 0x01FFFF05, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        // minima give 0
        {-10.0, -12.5, -15.0, 0.0, 0.0, 0x01000005, {0, 0, 0, 0, 0, 0, 0, 0}},
        // out of range is clamped, infinities too
        {100.0, -100.0, inf, -1.0, 1e9, 0x01FFFF05, {0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF}},
        {-inf, 0.5, -inf, 250.0, 2.5, 0x01000005, {0x85, 0x1E, 0, 0, 0x7F, 0xFF, 0x7F, 0xFF}},
    };
    for (const auto& c : cases) {
        const MitCodes codes{code(c.torque, -10, 10), code(c.position, -12.5, 12.5), code(c.velocity, -15, 15),
                             code(c.kp, 0, 500), code(c.kd, 0, 5)};
        // Motor 5 ends up in the low byte of every expected id.
        const auto frame = mit_frame(5, codes);
        EXPECT_EQ(frame.arbitration_id, c.id) << std::hex << c.id;
        EXPECT_EQ(frame.data, c.data) << std::hex << c.id;
    }
}
