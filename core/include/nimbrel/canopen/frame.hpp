// The kernel's 16-byte classic CAN frame as a raw CAN socket reads and writes
// it, and the NMT start command.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace nimbrel::canopen {

using FrameData = std::array<std::uint8_t, 8>;
using KernelFrame = std::array<std::uint8_t, 16>;

inline constexpr std::size_t kKernelFrameSize = 16;
inline constexpr std::size_t kFrameDataSize = 8;
inline constexpr std::size_t kLengthOffset = 4;
inline constexpr std::size_t kDataOffset = 8;
// Bits 29-31 of the identifier word are the kernel's error, remote and
// extended-frame flags; the identifier is what lies below them.
inline constexpr std::uint32_t kCanIdMask = 0x1FFFFFFF;
inline constexpr std::uint32_t kCanErrorFlag = 0x20000000;
inline constexpr std::uint32_t kCanRemoteFlag = 0x40000000;
// Every frame this client sends declares eight data bytes.
inline constexpr std::uint8_t kSentLengthCode = 8;

// NMT: the command frame goes to COB-ID 0, byte 0 the command specifier,
// byte 1 the node addressed.
inline constexpr std::uint32_t kNmtCobId = 0x000;
inline constexpr std::uint8_t kNmtStartRemoteNode = 0x01;

// Identifier in host byte order, length code 8, three reserved zero bytes,
// then `data` filled with zeros to eight bytes and cut after eight.
KernelFrame pack_kernel_frame(std::uint32_t can_id, std::span<const std::uint8_t> data) noexcept;

struct ReceivedFrame {
    std::uint32_t can_id;  // flags dropped: standard and extended ids alike
    FrameData data;        // taken whole, whatever the length code says
    bool remote;           // remote-transmission request
    bool error;            // error frame
    std::uint8_t length;   // the data length code as the kernel gave it
};

// A read shorter than a whole kernel frame is no frame.
std::optional<ReceivedFrame> unpack_kernel_frame(std::span<const std::uint8_t> bytes) noexcept;

}  // namespace nimbrel::canopen
