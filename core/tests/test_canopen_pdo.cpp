/*
 * Checks the receive path of the first transmit PDO. unpack_kernel_frame reads a 16-byte kernel
 * CAN frame, and is_tpdo1_payload decides whether the frame carries a full data payload.
 * decode_tpdo1 then reads velocity and position from the eight data bytes, and tpdo1_sample scales
 * them to rpm, rad/s and radians. The unit helpers are compared for exact floating-point results.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "nimbrel/canopen/pdo.hpp"
#include "nimbrel/canopen/units.hpp"

using namespace nimbrel::canopen;

namespace {

// Lays out a frame for the unpacker: the id word is copied in host byte order into bytes 0 to 3,
// the length code goes into byte 4, and the data bytes are left at zero.
std::vector<std::uint8_t> kernel_frame(std::uint32_t word, std::uint8_t length) {
    std::vector<std::uint8_t> frame(16, 0);
    std::memcpy(frame.data(), &word, sizeof word);
    frame[4] = length;
    return frame;
}

}  // namespace

// The id check is done in the test, not by is_tpdo1_payload. The payload check rejects remote and
// error frames and any length other than 8. The extended-flag row still matches 0x181 because
// unpacking strips the flag bits from can_id.
TEST(PdoFrames, OnlyFullDataFramesOfTheTpdoCount) {
    struct Case {
        const char* name;
        std::uint32_t word;
        std::uint8_t length;
        bool accepted;
    };
    const Case cases[] = {
        {"standard frame of node 1", 0x181, 8, true},
        {"extended frame with the same 29-bit id", 0x80000181, 8, true},
        {"another node", 0x182, 8, false},
        {"an SDO response", 0x581, 8, false},
        {"remote request", 0x40000181, 8, false},
        {"remote request with zero length", 0x40000181, 0, false},
        {"error frame", 0x20000181, 8, false},
        {"short PDO", 0x181, 4, false},
        {"empty PDO", 0x181, 0, false},
    };
    for (const auto& c : cases) {
        const auto frame = unpack_kernel_frame(kernel_frame(c.word, c.length));
        ASSERT_TRUE(frame) << c.name;
        EXPECT_EQ(frame->can_id == 0x181 && is_tpdo1_payload(*frame), c.accepted) << c.name;
    }
}

// Velocity comes from bytes 0 to 3 and position from bytes 4 to 7, each a signed little-endian
// 32-bit value. For example, E8 03 gives 1000 tenths of an rpm, and 00 00 10 00 gives 0x100000,
// which is 1048576.
TEST(PdoDecoding, SignedLittleEndianVelocityAndPosition) {
    struct Case {
        const char* name;
        std::array<std::uint8_t, 8> data;
        std::int32_t velocity, position;
    };
    const Case cases[] = {
        {"100 rpm at half a turn", {0xE8, 0x03, 0, 0, 0, 0, 0x10, 0}, 1000, 1048576},
        {"-0.1 rpm", {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, -1, 0},
        {"extremes", {0, 0, 0, 0x80, 0xFF, 0xFF, 0xFF, 0x7F}, INT32_MIN, INT32_MAX},
        {"negative position", {0, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}, 0, -2},
    };
    for (const auto& c : cases) {
        const auto raw = decode_tpdo1(c.data);
        EXPECT_EQ(raw.velocity_01rpm, c.velocity) << c.name;
        EXPECT_EQ(raw.position_raw, c.position) << c.name;
    }
}

// Velocity is divided by 10 and multiplied by direction, and rad/s is rpm times 2π/60. Position is
// counts divided by resolution, times 2π and times direction, with no wrapping. So 1048576 over
// 2097152 is half a turn, π, and 1000 over 4000 is π/2. Direction 0.5 halves 1 rpm to 0.5.
TEST(PdoDecoding, UnitsAndDirection) {
    struct Case {
        const char* name;
        Tpdo1Raw raw;
        double direction, resolution;
        double rpm, rads, position_rad;
    };
    const Case cases[] = {
        {"forward", {1000, 1048576}, 1, 2097152, 100.0, 10.471975511965978, 3.141592653589793},
        {"reverse", {1000, 1048576}, -1, 2097152, -100.0, -10.471975511965978, -3.141592653589793},
        {"-0.1 rpm", {-1, 0}, 1, 2097152, -0.1, -0.010471975511965976, 0.0},
        {"two turns, not wrapped", {0, 4194304}, 1, 2097152, 0.0, 0.0, 12.566370614359172},
        {"other resolution", {0, 1000}, 1, 4000, 0.0, 0.0, 1.5707963267948966},
        {"any number scales", {10, 2097152}, 0.5, 2097152, 0.5, 0.05235987755982988, 3.141592653589793},
    };
    for (const auto& c : cases) {
        const auto s = tpdo1_sample(c.raw, c.direction, c.resolution);
        EXPECT_EQ(s.velocity_rpm, c.rpm) << c.name;
        EXPECT_EQ(s.velocity_rads, c.rads) << c.name;
        EXPECT_EQ(s.position_rad, c.position_rad) << c.name;
    }
}

// EXPECT_EQ compares doubles exactly, so these values pin down each helper's order of operations;
// a different order can round differently in the last bit.
TEST(Units, HostOrderOfOperations) {
    struct Case {
        double in, out;
        double (*f)(double);
    };
    const Case cases[] = {
        {-100, -10.0, rpm_of_01rpm},
        {1234, 123.4, rpm_of_01rpm},
        {-10.0, -1.0471975511965976, rads_of_rpm},
        {-1000, -1.0, amperes_of_ma},
        {1500, 1.5, amperes_of_ma},
    };
    for (const auto& c : cases) EXPECT_EQ(c.f(c.in), c.out) << c.in;
}
