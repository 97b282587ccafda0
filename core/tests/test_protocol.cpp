/*
 * Tests the request and reply layer of the motor protocol. It covers the request frame per
 * communication type, status reply decoding, mode and fault bits from a reply identifier, the
 * control mode and parameter tables, parameter read decoding, telemetry order and motor id ranges.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "nimbrel/motor/codec.hpp"
#include "nimbrel/motor/protocol.hpp"
#include "nimbrel/motor/transport.hpp"

using namespace nimbrel::motor;

// A request id holds the type in the top byte, then a data byte (the new id for set_id), then the
// master byte, which defaults to 0xFD, then the motor id. For example, set_id_request(5, 6) gives
// 0x0706FD05. Parameter data carries the index little-endian in bytes 0–1, zeros in 2–3 and the
// value from byte 4.
TEST(Requests, FramePerCommunicationType) {
    struct Case {
        const char* name;
        Frame frame, expected;
    };
    // 1.0 fits a single, so the optional holds bytes.
    const auto one = float_to_p4(1.0).value();
    const Case cases[] = {
        {"status", status_request(5), {0x0200FD05, {1, 0, 0, 0, 0, 0, 0, 0}}},
        {"enable", enable_request(127), {0x0300FD7F, {0, 0, 0, 0, 0, 0, 0, 0}}},
        {"stop", stop_request(255), {0x0400FDFF, {0, 0, 0, 0, 0, 0, 0, 0}}},
        {"set zero", set_zero_request(0), {0x0600FD00, {1, 0, 0, 0, 0, 0, 0, 0}}},
        {"set id", set_id_request(5, 6), {0x0706FD05, {0, 0, 0, 0, 0, 0, 0, 0}}},
        {"set id, own master", set_id_request(127, 1, 0x00), {0x0701007F, {0, 0, 0, 0, 0, 0, 0, 0}}},
        {"set id, same id", set_id_request(3, 3, 0xFF), {0x0703FF03, {0, 0, 0, 0, 0, 0, 0, 0}}},
        {"read 0x7019", parameter_read_request(1, 0x7019), {0x1100FD01, {0x19, 0x70, 0, 0, 0, 0, 0, 0}}},
        {"write u8 0x7005", parameter_write_u8_request(2, 0x7005, 5), {0x1200FD02, {0x05, 0x70, 0, 0, 5, 0, 0, 0}}},
        {"write zero_sta", parameter_write_u8_request(3, 0x7029, 1), {0x1200FD03, {0x29, 0x70, 0, 0, 1, 0, 0, 0}}},
        {"write single 0x7016", parameter_write_single_request(4, 0x7016, one),
         {0x1200FD04, {0x16, 0x70, 0, 0, 0, 0, 0x80, 0x3F}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.frame.arbitration_id, c.expected.arbitration_id) << c.name;
        EXPECT_EQ(c.frame.data, c.expected.data) << c.name;
        // request_motor_id returns the low byte of the id.
        EXPECT_EQ(request_motor_id(c.frame.arbitration_id), c.frame.arbitration_id & 0xFF) << c.name;
    }
}

// Angle, velocity and torque each take two bytes, high first, mapped as code / 65535 over their
// range. Temperature is the last two bytes divided by ten, so 0x012C = 300 gives 30.0. In the last
// row, (1 << 8) | 0x100 is 0x100, and 300 in the low slot gives 30.0.
TEST(StatusReply, FieldsHighByteFirstOverTheRanges) {
    struct Case {
        std::array<std::int64_t, kStatusBytes> bytes;
        StatusFeedback expected;
    };
    // Ranges are given in the order angle, velocity, torque.
    const StatusRanges ranges{{-12.5, 12.5}, {-15.0, 15.0}, {-10.0, 30.0}};
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0}, {-12.5, -15.0, -10.0, 0.0}},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x2C}, {12.5, 15.0, 30.0, 30.0}},
        {{0x80, 0x00, 0x7F, 0xFF, 0x40, 0x00, 0, 0xFF}, {32768 / 65535.0 * 25.0 - 12.5, 32767 / 65535.0 * 30.0 - 15.0,
                                                       16384 / 65535.0 * 40.0 - 10.0, 25.5}},
        // Values beyond a byte are taken as given: (high << 8) | low.
        {{1, 0x100, 0, 0, 0, 0, 0, 300}, {0x100 / 65535.0 * 25.0 - 12.5, -15.0, -10.0, 30.0}},
    };
    for (const auto& c : cases) {
        const auto status = decode_status(c.bytes, ranges);
        EXPECT_EQ(status.angle, c.expected.angle);
        EXPECT_EQ(status.velocity, c.expected.velocity);
        EXPECT_EQ(status.torque, c.expected.torque);
        EXPECT_EQ(status.temperature, c.expected.temperature);
    }
}

// The mode and fault byte is bits 16–23 of the id: 0x028005FD gives 0x80, which is mode 2. Bits
// above 32 are ignored, so the 64-bit value yields 0x3F.
TEST(StatusReply, ModeAndFaultOfAReplyIdentifier) {
    struct Case {
        std::uint64_t id;
        std::uint8_t mode, fault_code;
    };
    const Case cases[] = {{0x028005FD, 2, 0}, {0x02A505FD, 2, 0x25}, {0x0200057F, 0, 0}, {0xFFFFFFFFFF3FFFFF, 0, 63}};
    for (const auto& c : cases) {
        EXPECT_EQ(reply_mode_fault(c.id).mode, c.mode) << std::hex << c.id;
        EXPECT_EQ(reply_mode_fault(c.id).fault_code, c.fault_code) << std::hex << c.id;
    }
}

// The mode is the top two bits and the fault code the low six: 0xA5 gives mode 2 and fault 0x25,
// which has bits 0, 2 and 5 set. fault_text joins the set flags with ", " in a fixed order that is
// not bit order; bit 4, Stall overload, is listed second. Fault 0 reads "Normal" and mode 3 reads
// "Unknown mode".
TEST(StatusReply, ModeAndFaultFromIdentifierBits) {
    struct Case {
        std::uint8_t bits;
        std::uint8_t mode, fault_code;
        const char *mode_text, *fault_text;
    };
    const Case cases[] = {
        {0x00, 0, 0, "Reset mode", "Normal"},
        {0x40, 1, 0, "Cali mode", "Normal"},
        {0xA5, 2, 0x25, "Motor mode", "Not calibrated, Overtemp, Undervoltage"},
        {0xC0, 3, 0, "Unknown mode", "Normal"},
        {0x3F, 0, 63, "Reset mode",
         "Not calibrated, Stall overload, Encoder fault, Overtemp, Driver fault, Undervoltage"},
        {0x10, 0, 0x10, "Reset mode", "Stall overload"},
        {0x8A, 2, 0x0A, "Motor mode", "Encoder fault, Driver fault"},
    };
    for (const auto& c : cases) {
        const auto decoded = decode_mode_fault(c.bits);
        EXPECT_EQ(decoded.mode, c.mode) << int(c.bits);
        EXPECT_EQ(decoded.fault_code, c.fault_code) << int(c.bits);
        EXPECT_EQ(mode_text(decoded.mode), c.mode_text);
        EXPECT_EQ(fault_text(decoded.fault_code), c.fault_text);
    }
}

// The table skips run mode value 4.
TEST(ControlModes, NamesAndRunModeValues) {
    const std::pair<const char*, int> expected[] = {{"mit", 0}, {"pp", 1}, {"speed", 2}, {"current", 3}, {"csp", 5}};
    ASSERT_EQ(kControlModes.size(), std::size(expected));
    for (std::size_t i = 0; i < kControlModes.size(); ++i) {
        EXPECT_EQ(kControlModes[i].name, expected[i].first);
        EXPECT_EQ(kControlModes[i].value, expected[i].second);
    }
}

// Unknown indexes read as u8 and have no parameter entry. 0x17019 and -1 match nothing, so no
// masking to 16 bits takes place.
TEST(Parameters, WireTypePerIndex) {
    struct Case {
        std::int64_t index;
        WireType type;
        bool known;
    };
    const Case cases[] = {
        {0x7005, WireType::u8, true},       {0x7016, WireType::single, true}, {0x7017, WireType::single, true},
        {0x7018, WireType::single, true},   {0x7019, WireType::single, true}, {0x701A, WireType::single, true},
        {0x701B, WireType::single, true},   {0x701C, WireType::single, true}, {0x7029, WireType::u8, true},
        {0x7000, WireType::u8, false},      {0x5, WireType::u8, false},       {0x17019, WireType::u8, false},
        {-1, WireType::u8, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_type_of(c.index), c.type) << std::hex << c.index;
        EXPECT_EQ(find_parameter(c.index) != nullptr, c.known) << std::hex << c.index;
    }
}

// The value starts at byte 4. A single needs 8 bytes and a u8 needs 5, and unknown indexes decode
// the byte at offset 4 as u8, for example 0xAB.
TEST(Parameters, DecodeReadReplies) {
    struct Case {
        std::int64_t index;
        std::vector<std::uint8_t> reply;
        std::optional<ParameterValue> value;
    };
    const Case cases[] = {
        {0x7019, {0x19, 0x70, 0, 0, 0xDB, 0x0F, 0x49, 0x40}, ParameterValue{3.1415927410125732}},
        {0x7019, {0x19, 0x70, 0, 0, 0x00, 0x00, 0x80, 0x3F}, ParameterValue{1.0}},
        {0x701C, {0x1C, 0x70, 0, 0, 0x00, 0x00, 0xC0, 0x41}, ParameterValue{24.0}},
        {0x701A, {0x1A, 0x70, 0, 0, 0x00, 0x00, 0x20, 0xC0}, ParameterValue{-2.5}},
        {0x701B, {0x1B, 0x70, 0, 0, 0x00, 0x00, 0x40, 0x40}, ParameterValue{3.0}},
        {0x7029, {0x29, 0x70, 0, 0, 0x01, 0x77, 0x77, 0x77}, ParameterValue{std::int64_t{1}}},
        {0x7005, {0x05, 0x70, 0, 0, 0x05}, ParameterValue{std::int64_t{5}}},
        {0x1234, {0, 0, 0, 0, 0xAB, 0xCD, 0xEF, 0x01}, ParameterValue{std::int64_t{0xAB}}},
        // Too short for the decode: no value.
        {0x7019, {0x19, 0x70, 0, 0, 0x00, 0x00, 0x80}, std::nullopt},
        {0x7029, {0x29, 0x70, 0, 0}, std::nullopt},
        {0x701C, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_parameter_reply(c.index, c.reply), c.value) << std::hex << c.index;
    }
}

// The read order is 0x7019, 0x701B, 0x701A, 0x701C, which is not ascending index order.
TEST(Telemetry, ReadOrderAndKeys) {
    const std::pair<std::uint16_t, const char*> expected[] = {
        {0x7019, "mech_pos"}, {0x701B, "mech_vel"}, {0x701A, "iqf"}, {0x701C, "vbus"}};
    ASSERT_EQ(kTelemetry.size(), std::size(expected));
    for (std::size_t i = 0; i < kTelemetry.size(); ++i) {
        EXPECT_EQ(kTelemetry[i].index, expected[i].first);
        EXPECT_EQ(kTelemetry[i].key, expected[i].second);
    }
}

// An id fits the field when it is in 0..255 and can be assigned when it is in 1..127.
TEST(MotorIds, FieldAndAssignableRanges) {
    struct Case {
        std::int64_t id;
        bool fits, assignable;
    };
    const Case cases[] = {{-1, false, false}, {0, true, false},    {1, true, true},      {127, true, true},
                          {128, true, false}, {255, true, false}, {256, false, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(fits_id_field(c.id), c.fits) << c.id;
        EXPECT_EQ(is_assignable_motor_id(c.id), c.assignable) << c.id;
    }
}
