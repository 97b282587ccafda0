/*
 * Builds request frames for a motor protocol whose 32-bit identifier carries the communication
 * type and motor id, and decodes its replies. Parameter requests put the index low byte first in
 * data bytes 0 and 1 with any value from byte 4; status replies are four big-endian 16-bit fields
 * scaled through the shared codec, and parameter replies are read as a single or a byte as the
 * parameter table says.
 */
#include "nimbrel/motor/protocol.hpp"

#include "nimbrel/motor/codec.hpp"

namespace nimbrel::motor {

namespace {

constexpr FrameData kZeros{};
constexpr FrameData kFirstByteOne{1, 0, 0, 0, 0, 0, 0, 0};

// Data starts all zero, then only the index bytes are set.
Frame parameter_frame(CommType type, std::uint8_t motor_id, std::uint16_t index) noexcept {
    Frame frame{request_id(type, motor_id), {}};
    frame.data[0] = static_cast<std::uint8_t>(index & 0xFF);
    frame.data[1] = static_cast<std::uint8_t>(index >> 8);
    return frame;
}

// Two bytes, high first, as one raw field.
std::int64_t status_field(std::int64_t high, std::int64_t low) noexcept {
    // Example: high 0x12 and low 0x34 give 0x1234.
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 8) | static_cast<std::uint64_t>(low));
}

double scaled(std::int64_t raw, const Range& range) noexcept {
    return uint16_to_float(static_cast<double>(raw), range.min, range.max);
}

constexpr double kTemperatureScale = 10.0;

}  // namespace

Frame status_request(std::uint8_t motor_id) noexcept { return {request_id(CommType::Status, motor_id), kFirstByteOne}; }
Frame enable_request(std::uint8_t motor_id) noexcept { return {request_id(CommType::Enable, motor_id), kZeros}; }
Frame stop_request(std::uint8_t motor_id) noexcept { return {request_id(CommType::Stop, motor_id), kZeros}; }
Frame set_zero_request(std::uint8_t motor_id) noexcept {
    return {request_id(CommType::SetZero, motor_id), kFirstByteOne};
}

Frame set_id_request(std::uint8_t current_id, std::uint8_t new_id, std::uint8_t master_id) noexcept {
    // Type in bits 24 up, new id in bits 16 to 23, master id in bits 8 to 15, current id in the
    // low byte.
    const std::uint32_t id = (std::uint32_t(CommType::SetId) << 24) | (std::uint32_t(new_id) << 16) |
                             (std::uint32_t(master_id) << 8) | current_id;
    return {id, kZeros};
}

Frame parameter_read_request(std::uint8_t motor_id, std::uint16_t index) noexcept {
    return parameter_frame(CommType::ParamRead, motor_id, index);
}

Frame parameter_write_u8_request(std::uint8_t motor_id, std::uint16_t index, std::uint8_t value) noexcept {
    Frame frame = parameter_frame(CommType::ParamWrite, motor_id, index);
    frame.data[4] = value;
    return frame;
}

Frame parameter_write_single_request(std::uint8_t motor_id, std::uint16_t index,
                                     const std::array<std::uint8_t, 4>& single) noexcept {
    Frame frame = parameter_frame(CommType::ParamWrite, motor_id, index);
    for (std::size_t i = 0; i < single.size(); ++i) frame.data[4 + i] = single[i];
    return frame;
}

StatusFeedback decode_status(const std::array<std::int64_t, kStatusBytes>& bytes, const StatusRanges& ranges) noexcept {
    return {scaled(status_field(bytes[0], bytes[1]), ranges.angle),
            scaled(status_field(bytes[2], bytes[3]), ranges.velocity),
            scaled(status_field(bytes[4], bytes[5]), ranges.torque),
            static_cast<double>(status_field(bytes[6], bytes[7])) / kTemperatureScale};
}

std::string_view mode_text(std::uint8_t mode) noexcept {
    // Only the low two bits pick the entry, so mode 5 reads as mode 1.
    return kModeTexts[mode & 0x3];
}

std::string fault_text(std::uint8_t fault_code) {
    std::string text;
    // Each set flag adds its text in table order, comma-separated; bits no mask covers are
    // ignored, and no set flag gives "Normal".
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
    // An index missing from the table is read as a single byte.
    return parameter ? parameter->type : WireType::u8;
}

std::size_t reply_bytes_needed(WireType type) noexcept {
    // A single fills bytes 4 to 7, so 8 bytes are needed; a byte value sits at byte 4, so 5.
    return type == WireType::single ? 8 : 5;
}

std::optional<ParameterValue> decode_parameter_reply(std::int64_t index, std::span<const std::uint8_t> reply) {
    const WireType type = read_type_of(index);
    // A short reply gives no value rather than reading past its end.
    if (reply.size() < reply_bytes_needed(type)) return std::nullopt;
    if (type == WireType::single) return ParameterValue{static_cast<double>(read_le_single(reply.data() + 4))};
    return ParameterValue{static_cast<std::int64_t>(reply[4])};
}

}  // namespace nimbrel::motor
