/*
 * Formats bytes as a bracketed list of quoted two-digit upper-case hex values, as ['0A', 'FF']; an
 * empty span gives "[]".
 */
#include "nimbrel/motor/transport.hpp"

namespace nimbrel::motor {

std::string format_byte_list(std::span<const std::uint8_t> bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ", ";
        out += '\'';
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 0xF];
        out += '\'';
    }
    out += ']';
    return out;
}

}  // namespace nimbrel::motor
