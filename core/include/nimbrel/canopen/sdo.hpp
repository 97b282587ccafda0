// Expedited SDO: COB-IDs, request encoding and response decoding. The loop
// that sends, waits and matches lives with the socket, not here.
#pragma once

#include <cstdint>
#include <optional>

#include "nimbrel/canopen/frame.hpp"

namespace nimbrel::canopen {

// A drive's node id. Its COB-IDs are a base plus the id, so an id outside
// this range lands on another drive's or another service's identifiers (and 0
// addresses every node in NMT).
inline constexpr std::int64_t kMinNodeId = 1;
inline constexpr std::int64_t kMaxNodeId = 127;
constexpr bool is_node_id(std::int64_t id) noexcept { return id >= kMinNodeId && id <= kMaxNodeId; }

// COB-ID bases; the node id is added.
inline constexpr std::uint32_t kSdoRequestBase = 0x600;   // client -> drive
inline constexpr std::uint32_t kSdoResponseBase = 0x580;  // drive -> client
inline constexpr std::uint32_t kTpdo1Base = 0x180;

// Request command bytes.
inline constexpr std::uint8_t kSdoCmdRead = 0x40;
inline constexpr std::uint8_t kSdoCmdWrite1Byte = 0x2F;
inline constexpr std::uint8_t kSdoCmdWrite2Byte = 0x2B;
inline constexpr std::uint8_t kSdoCmdWrite4Byte = 0x23;
// Response command bytes this client acts on.
inline constexpr std::uint8_t kSdoRespWriteOk = 0x60;
inline constexpr std::uint8_t kSdoRespUpload1Byte = 0x4F;
inline constexpr std::uint8_t kSdoRespUpload2Byte = 0x4B;
inline constexpr std::uint8_t kSdoRespUpload4Byte = 0x43;
inline constexpr std::uint8_t kSdoRespAbort = 0x80;

inline constexpr double kSdoTimeoutS = 0.15;

// The download command for 1, 2 or 4 data bytes; nothing for any other size.
std::optional<std::uint8_t> download_command(std::int64_t size) noexcept;

FrameData encode_sdo_read(std::uint16_t index, std::uint8_t subindex) noexcept;

// `value` holds the object's bits (two's complement for negatives); its low
// `size` bytes go out least significant first, the rest of the frame is 0.
// `size` must be one download_command accepts.
FrameData encode_sdo_write(std::uint16_t index, std::uint8_t subindex, std::uint32_t value, std::uint8_t size) noexcept;

// Bytes 1-3 of a response name the object of the request.
bool echoes_object(const FrameData& response, std::uint16_t index, std::uint8_t subindex) noexcept;

// The uploaded value of a 1-, 2- or 4-byte expedited response, unsigned;
// nothing for an abort or any other command byte.
std::optional<std::uint32_t> decode_upload(const FrameData& response) noexcept;

bool download_confirmed(const FrameData& response) noexcept;

}  // namespace nimbrel::canopen
