// Reading the listings of `ip link show`, `ip -details link show` and `lsmod`.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::canif {

// The interface named by an `ip link show` header line: the line starts with
// the interface index, a colon, white space, then "can", digits and a colon
// ("3: can0: <NOARP,UP,LOWER_UP,ECHO> mtu 16 ..."). vcan0 or slcan0 never match.
std::optional<std::string> header_interface(std::string_view line);

// The text cut at every "\n"; a final empty piece is kept.
std::vector<std::string_view> split_at_newlines(std::string_view text);

// Every CAN interface named by a header line, in listing order.
std::vector<std::string> listed_interfaces(std::string_view listing);

// The CAN interfaces of a listing that are up: the header line, joined by a
// blank to the line after it when there is one, holds "UP".
std::vector<std::string> interfaces_up(std::string_view listing);

// Case-sensitive: the flags and the state of an interface that is up both say so.
bool reports_up(std::string_view text) noexcept;

// A detailed listing that names the virtual CAN link type, in any case.
bool is_virtual_interface(std::string_view details) noexcept;

// The first field of some line of an `lsmod` listing equals the module name
// exactly (no "-"/"_" folding, no prefix match; the header counts like any line).
bool lists_module(std::string_view listing, std::string_view module);

}  // namespace nimbrel::canif
