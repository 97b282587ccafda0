/*
 * Checks expedited SDO requests and replies and the raw kernel CAN frame format. encode_sdo_read
 * and encode_sdo_write build the eight request bytes, and download_command picks the write command
 * byte from the data size. decode_upload, download_confirmed and echoes_object each read a server
 * reply. pack_kernel_frame and unpack_kernel_frame convert between an id with data and the 16-byte
 * kernel frame. is_node_id bounds the node ids accepted.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "nimbrel/canopen/frame.hpp"
#include "nimbrel/canopen/sdo.hpp"

using namespace nimbrel::canopen;

// A read request is 0x40, then the index low byte and high byte, then the subindex, then four zero
// bytes. For example, 0x6041 is written as 41 60.
TEST(SdoRequest, ReadLayout) {
    struct Case {
        const char* name;
        std::uint16_t index;
        std::uint8_t subindex;
        FrameData expected;
    };
    const Case cases[] = {
        {"statusword", 0x6041, 0, {0x40, 0x41, 0x60, 0, 0, 0, 0, 0}},
        {"control mode", 0x2102, 0, {0x40, 0x02, 0x21, 0, 0, 0, 0, 0}},
        {"subindex kept", 0x1A00, 2, {0x40, 0x00, 0x1A, 2, 0, 0, 0, 0}},
        {"highest subindex", 0xFFFF, 255, {0x40, 0xFF, 0xFF, 255, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(encode_sdo_read(c.index, c.subindex), c.expected) << c.name;
}

// Byte 0 comes from download_command. Bytes 4 to 7 hold the value little-endian, cut to size bytes
// with the rest left at zero. So 0x345 at size 1 keeps only 0x45, 3300 (0x0CE4) is written as E4
// 0C, and -3300 passed as 0xFFFFF31C fills all four bytes.
TEST(SdoRequest, WriteLayoutPerSize) {
    struct Case {
        const char* name;
        std::uint16_t index;
        std::uint32_t value;
        std::uint8_t size;
        FrameData expected;
    };
    const Case cases[] = {
        {"1 byte", 0x6060, 3, 1, {0x2F, 0x60, 0x60, 0, 3, 0, 0, 0}},
        {"1 byte cut to its low byte", 0x6060, 0x345, 1, {0x2F, 0x60, 0x60, 0, 0x45, 0, 0, 0}},
        {"2 bytes", 0x6040, 15, 2, {0x2B, 0x40, 0x60, 0, 15, 0, 0, 0}},
        {"2 bytes of -1", 0x6040, 0xFFFFFFFF, 2, {0x2B, 0x40, 0x60, 0, 0xFF, 0xFF, 0, 0}},
        {"4 bytes", 0x60FF, 3300, 4, {0x23, 0xFF, 0x60, 0, 0xE4, 0x0C, 0, 0}},
        {"4 bytes of -3300", 0x60FF, 0xFFFFF31C, 4, {0x23, 0xFF, 0x60, 0, 0x1C, 0xF3, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) EXPECT_EQ(encode_sdo_write(c.index, 0, c.value, c.size), c.expected) << c.name;
}

// Only sizes 1, 2 and 4 map to a command byte; every other size in the table, negative included,
// gives nullopt.
TEST(SdoRequest, DownloadCommandOnlyForExpeditedSizes) {
    struct Case {
        std::int64_t size;
        std::optional<std::uint8_t> command;
    };
    const Case cases[] = {{1, 0x2F}, {2, 0x2B}, {4, 0x23}, {0, std::nullopt}, {3, std::nullopt},
                          {8, std::nullopt}, {-1, std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(download_command(c.size), c.command) << c.size;
}

// The value is read little-endian from byte 4 on. Only the rows with command bytes 0x4F, 0x4B and
// 0x43 give a value, of one, two and four bytes. Bytes past the size are ignored, as the AA BB
// padding shows. Abort, three-byte, unsized, segmented and download replies give nullopt.
TEST(SdoResponse, UploadDecoding) {
    struct Case {
        const char* name;
        FrameData response;
        std::optional<std::uint32_t> value;
    };
    const Case cases[] = {
        {"1 byte", {0x4F, 0x02, 0x21, 0, 20, 0xAA, 0xBB, 0xCC}, 20},
        {"2 bytes", {0x4B, 0x41, 0x60, 0, 0x37, 0x06, 0xAA, 0xBB}, 0x0637},
        {"2 bytes all ones", {0x4B, 0x41, 0x60, 0, 0xFF, 0xFF, 0, 0}, 65535},
        {"4 bytes", {0x43, 0x63, 0x60, 0, 0x78, 0x56, 0x34, 0x12}, 0x12345678},
        {"4 bytes all ones", {0x43, 0x63, 0x60, 0, 0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFF},
        {"abort", {0x80, 0x41, 0x60, 0, 0x00, 0x00, 0x02, 0x06}, std::nullopt},
        {"3 bytes", {0x47, 0x41, 0x60, 0, 1, 2, 3, 0}, std::nullopt},
        {"size not indicated", {0x42, 0x41, 0x60, 0, 1, 2, 3, 4}, std::nullopt},
        {"segmented", {0x41, 0x41, 0x60, 0, 9, 0, 0, 0}, std::nullopt},
        {"download response", {0x60, 0x41, 0x60, 0, 0, 0, 0, 0}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_upload(c.response), c.value) << c.name;
}

// All 256 values of the command byte are tried, so 0x60 is shown to be the only one that confirms
// a download.
TEST(SdoResponse, DownloadConfirmedOnlyBy0x60) {
    for (int byte = 0; byte < 256; ++byte) {
        const FrameData r{std::uint8_t(byte), 0xFF, 0x60, 0, 0, 0, 0, 0};
        EXPECT_EQ(download_confirmed(r), byte == 0x60) << byte;
    }
}

// The reply must repeat index 0x60FF as FF 60 in bytes 1 and 2, and subindex 0 in byte 3. A change
// in any one of those bytes fails the check.
TEST(SdoResponse, EchoOfTheObject) {
    struct Case {
        const char* name;
        FrameData response;
        bool echoes;
    };
    const Case cases[] = {
        {"same object", {0x60, 0xFF, 0x60, 0, 0, 0, 0, 0}, true},
        {"other index low", {0x60, 0xFE, 0x60, 0, 0, 0, 0, 0}, false},
        {"other index high", {0x60, 0xFF, 0x61, 0, 0, 0, 0, 0}, false},
        {"other subindex", {0x60, 0xFF, 0x60, 1, 0, 0, 0, 0}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(echoes_object(c.response, 0x60FF, 0), c.echoes) << c.name;
}

// The id is written little-endian into bytes 0 to 3 with its flag bits kept. Byte 4 is 8 in every
// row and bytes 5 to 7 are zero. The data fills bytes 8 to 15, padded with zeros or cut after
// eight bytes.
TEST(KernelFrame, PackFillsAndCutsToEightBytes) {
    struct Case {
        const char* name;
        std::uint32_t id;
        std::vector<std::uint8_t> data;
        KernelFrame expected;
    };
    const Case cases[] = {
        {"three bytes", 0x601, {1, 2, 3}, {0x01, 0x06, 0, 0, 8, 0, 0, 0, 1, 2, 3, 0, 0, 0, 0, 0}},
        {"twelve bytes", 0x601, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
         {0x01, 0x06, 0, 0, 8, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"no data", 0x000, {}, {0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"NMT start node 5", kNmtCobId, {kNmtStartRemoteNode, 5}, {0, 0, 0, 0, 8, 0, 0, 0, 1, 5, 0, 0, 0, 0, 0, 0}},
        {"flags untouched", 0x80000585, {}, {0x85, 0x05, 0, 0x80, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(pack_kernel_frame(c.id, c.data), c.expected) << c.name;
}

// Bits 31, 30 and 29 are removed from can_id, leaving the low 29 bits, so 0x9FFFFFFF gives
// 0x1FFFFFFF. The remote and error bits are reported in their own fields. The length code is
// reported as read, yet all eight data bytes are kept even when it says two.
TEST(KernelFrame, UnpackDropsFlagsFromTheIdAndKeepsTheDataWhole) {
    struct Case {
        const char* name;
        std::uint32_t word;
        std::uint8_t dlc;
        std::uint32_t id;
        bool remote;
        bool error;
    };
    const Case cases[] = {
        {"standard", 0x585, 8, 0x585, false, false},
        {"extended flag", 0x80000585, 8, 0x585, false, false},
        {"error and remote flags", 0x60000585, 8, 0x585, true, true},
        {"remote flag", 0x40000181, 0, 0x181, true, false},
        {"error flag", 0x20000181, 8, 0x181, false, true},
        {"29-bit id", 0x9FFFFFFF, 8, 0x1FFFFFFF, false, false},
        {"short length code", 0x585, 2, 0x585, false, false},
    };
    for (const auto& c : cases) {
        auto bytes = pack_kernel_frame(c.word, std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8});
        // The length byte is overwritten after packing because pack_kernel_frame sets it to 8.
        bytes[4] = c.dlc;
        const auto frame = unpack_kernel_frame(bytes);
        ASSERT_TRUE(frame) << c.name;
        EXPECT_EQ(frame->can_id, c.id) << c.name;
        EXPECT_EQ(frame->data, (FrameData{1, 2, 3, 4, 5, 6, 7, 8})) << c.name;
        EXPECT_EQ(frame->remote, c.remote) << c.name;
        EXPECT_EQ(frame->error, c.error) << c.name;
        EXPECT_EQ(frame->length, c.dlc) << c.name;
    }
}

// A read shorter than the 16-byte frame, empty included, yields no frame.
TEST(KernelFrame, ShortReadIsNoFrame) {
    const std::vector<std::uint8_t> short_read(15, 0);
    EXPECT_FALSE(unpack_kernel_frame(short_read));
    EXPECT_FALSE(unpack_kernel_frame({}));
}

// Only 1 to 127 pass. The row names give the reason for the rest: 0 is the NMT broadcast, and 128
// would put the request id at 0x600 + 128 = 0x680. The negative rows and both int64 limits check
// that no wrap-around lets a value through.
TEST(NodeId, OnlyIdsWhoseCobIdsAreTheDrivesOwn) {
    struct Case {
        const char* name;
        std::int64_t id;
        bool valid;
    };
    const Case cases[] = {
        {"first", 1, true},
        {"last", 127, true},
        {"NMT broadcast", 0, false},
        {"request id would be 0x680", 128, false},
        {"request id would be node 1's RPDO1", -1023, false},
        {"request id would be the NMT id", -1536, false},
        {"far beyond", std::numeric_limits<std::int64_t>::max(), false},
        {"far below", std::numeric_limits<std::int64_t>::min(), false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_node_id(c.id), c.valid) << c.name;
}
