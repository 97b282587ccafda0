/*
 * Packs and unpacks the fixed-size frame record exchanged with the kernel CAN socket: the 32-bit
 * identifier with its flag bits in host byte order, a length byte and the data bytes, each at a
 * fixed offset.
 */
#include "nimbrel/canopen/frame.hpp"

#include <algorithm>
#include <cstring>

namespace nimbrel::canopen {

KernelFrame pack_kernel_frame(std::uint32_t can_id, std::span<const std::uint8_t> data) noexcept {
    KernelFrame frame{};
    std::memcpy(frame.data(), &can_id, sizeof can_id);  // host byte order, as the kernel's can_frame
    frame[kLengthOffset] = kSentLengthCode;
    // Longer data is cut to kFrameDataSize bytes and shorter data leaves zeros, while the length
    // byte is kSentLengthCode either way.
    const std::size_t n = std::min(data.size(), kFrameDataSize);
    std::copy_n(data.begin(), n, frame.begin() + kDataOffset);
    return frame;
}

std::optional<ReceivedFrame> unpack_kernel_frame(std::span<const std::uint8_t> bytes) noexcept {
    if (bytes.size() < kKernelFrameSize) return std::nullopt;
    std::uint32_t word = 0;
    std::memcpy(&word, bytes.data(), sizeof word);
    ReceivedFrame frame{word & kCanIdMask, {}, (word & kCanRemoteFlag) != 0, (word & kCanErrorFlag) != 0,
                        bytes[kLengthOffset]};
    // All data bytes are copied regardless of the length byte; callers check length themselves, as
    // is_tpdo1_payload does.
    std::copy_n(bytes.begin() + kDataOffset, kFrameDataSize, frame.data.begin());
    return frame;
}

}  // namespace nimbrel::canopen
