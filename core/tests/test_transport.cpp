/*
 * Checks the motor transport helpers: the cap on each receive wait, the fields packed into a
 * message identifier, and the text form of a byte list.
 */
#include <gtest/gtest.h>

#include <vector>

#include "nimbrel/motor/transport.hpp"

using namespace nimbrel::motor;

// The slice is capped at 0.1: 1.0 gives 0.1, while 0.05 is returned as is.
TEST(Transport, ReceiveSliceNeverExceedsRemaining) {
    EXPECT_EQ(receive_slice(1.0), 0.1);
    EXPECT_EQ(receive_slice(0.1), 0.1);
    EXPECT_EQ(receive_slice(0.05), 0.05);
}

TEST(Transport, IdentifierFields) {
    struct Case {
        std::uint32_t id, reply_motor, comm, request_motor;
    };
    // From these cases: bits 24–28 hold the comm type, bits 8–15 the reply motor and bits 0–7 the
    // request motor. For example, 0x0280057F splits into 2, 0x05 and 0x7F.
    const Case cases[] = {
        {0x02000005, 0, 2, 5},
        {0x0280057F, 5, 2, 0x7F},
        {0x1FFFFFFF, 0xFF, 0x1F, 0xFF},
        {0x0300FD01, 0xFD, 3, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reply_motor_id(c.id), c.reply_motor) << std::hex << c.id;
        EXPECT_EQ(comm_type_of(c.id), c.comm) << std::hex << c.id;
        EXPECT_EQ(request_motor_id(c.id), c.request_motor) << std::hex << c.id;
    }
}

TEST(Transport, ByteListForm) {
    // Each byte becomes two uppercase hex digits in quotes, inside a bracketed list. An empty
    // input gives "[]".
    EXPECT_EQ(format_byte_list(std::vector<std::uint8_t>{1, 2, 255}), "['01', '02', 'FF']");
    EXPECT_EQ(format_byte_list(std::vector<std::uint8_t>{}), "[]");
    EXPECT_EQ(format_byte_list(std::vector<std::uint8_t>{0xA}), "['0A']");
}
