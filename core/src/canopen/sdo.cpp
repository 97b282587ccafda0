/*
 * Builds and reads 8-byte expedited SDO frames: byte 0 is the command, bytes 1 and 2 the index low
 * byte first, byte 3 the subindex and bytes 4 to 7 the value little-endian. echoes_object matches
 * a reply to its request before decode_upload or download_confirmed reads it.
 */
#include "nimbrel/canopen/sdo.hpp"

namespace nimbrel::canopen {

// Only 1, 2 and 4 byte writes have a command; other sizes give none.
std::optional<std::uint8_t> download_command(std::int64_t size) noexcept {
    switch (size) {
        case 1: return kSdoCmdWrite1Byte;
        case 2: return kSdoCmdWrite2Byte;
        case 4: return kSdoCmdWrite4Byte;
        default: return std::nullopt;
    }
}

namespace {

FrameData request(std::uint8_t command, std::uint16_t index, std::uint8_t subindex) noexcept {
    return {command, std::uint8_t(index & 0xFF), std::uint8_t(index >> 8), subindex, 0, 0, 0, 0};
}

}  // namespace

FrameData encode_sdo_read(std::uint16_t index, std::uint8_t subindex) noexcept {
    return request(kSdoCmdRead, index, subindex);
}

FrameData encode_sdo_write(std::uint16_t index, std::uint8_t subindex, std::uint32_t value, std::uint8_t size) noexcept {
    // A size without a command leaves byte 0 at 0, while up to four value bytes are still copied.
    FrameData frame = request(download_command(size).value_or(0), index, subindex);
    // Example: value 0x12345678 with size 2 puts 0x78 in byte 4 and 0x56 in byte 5.
    for (std::uint8_t i = 0; i < size && i < 4; ++i) frame[4 + i] = std::uint8_t(value >> (8 * i));
    return frame;
}

bool echoes_object(const FrameData& response, std::uint16_t index, std::uint8_t subindex) noexcept {
    return response[1] == (index & 0xFF) && response[2] == (index >> 8) && response[3] == subindex;
}

std::optional<std::uint32_t> decode_upload(const FrameData& r) noexcept {
    switch (r[0]) {
        // The reply's command decides how many data bytes are read; the rest are ignored.
        case kSdoRespUpload1Byte: return r[4];
        case kSdoRespUpload2Byte: return std::uint32_t(r[4]) | (std::uint32_t(r[5]) << 8);
        case kSdoRespUpload4Byte:
            return std::uint32_t(r[4]) | (std::uint32_t(r[5]) << 8) | (std::uint32_t(r[6]) << 16) |
                   (std::uint32_t(r[7]) << 24);
        default: return std::nullopt;  // abort, or a reply this client does not take
    }
}

bool download_confirmed(const FrameData& response) noexcept { return response[0] == kSdoRespWriteOk; }

}  // namespace nimbrel::canopen
