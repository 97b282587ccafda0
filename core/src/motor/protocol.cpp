#include "nimbrel/motor/protocol.hpp"

#include "nimbrel/motor/codec.hpp"

namespace nimbrel::motor {

namespace {

constexpr FrameData kZeros{};
constexpr FrameData kFirstByteOne{1, 0, 0, 0, 0, 0, 0, 0};

FrameData with_index(std::uint16_t index) noexcept {
    FrameData data{};
    data[0] = static_cast<std::uint8_t>(index & 0xFF);
    data[1] = static_cast<std::uint8_t>(index >> 8);
    return data;
}

}  // namespace

FrameData status_request_data() noexcept { return kFirstByteOne; }
FrameData enable_request_data() noexcept { return kZeros; }
FrameData stop_request_data() noexcept { return kZeros; }
FrameData set_zero_request_data() noexcept { return kFirstByteOne; }
FrameData set_id_request_data() noexcept { return kZeros; }

FrameData parameter_read_data(std::uint16_t index) noexcept { return with_index(index); }

FrameData parameter_write_u8_data(std::uint16_t index, std::uint8_t value) noexcept {
    FrameData data = with_index(index);
    data[4] = value;
    return data;
}

FrameData parameter_write_single_data(std::uint16_t index, const std::array<std::uint8_t, 4>& single) noexcept {
    FrameData data = with_index(index);
    for (std::size_t i = 0; i < single.size(); ++i) data[4 + i] = single[i];
    return data;
}

std::string_view mode_text(std::uint8_t mode) noexcept {
    return kModeTexts[mode & 0x3];
}

std::string fault_text(std::uint8_t fault_code) {
    std::string text;
    for (const auto& flag : kFaultFlags) {
        if (!(fault_code & flag.mask)) continue;
        if (!text.empty()) text += ", ";
        text += flag.text;
    }
    return text.empty() ? std::string("Normal") : text;
}

const ParameterInfo* find_parameter(std::int64_t index) noexcept {
    for (const auto& parameter : kParameters) {
        if (parameter.index == index) return &parameter;
    }
    return nullptr;
}

WireType read_type_of(std::int64_t index) noexcept {
    const ParameterInfo* parameter = find_parameter(index);
    return parameter ? parameter->type : WireType::u8;
}

std::size_t reply_bytes_needed(WireType type) noexcept {
    return type == WireType::single ? 8 : 5;
}

std::optional<ParameterValue> decode_parameter_reply(std::int64_t index, std::span<const std::uint8_t> reply) {
    const WireType type = read_type_of(index);
    if (reply.size() < reply_bytes_needed(type)) return std::nullopt;
    if (type == WireType::single) return ParameterValue{static_cast<double>(read_le_single(reply.data() + 4))};
    return ParameterValue{static_cast<std::int64_t>(reply[4])};
}

}  // namespace nimbrel::motor
