// Interface names and the numbers in them: the ordering key of the interface
// lists, the channel number of the pairing, the names and bitrates that a
// privileged command accepts, and the names that `ip` would take for options.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::canif {

// An integer of any size as its sign and decimal digits (no leading zeros,
// zero never negative), so that a name such as can99999999999999999999
// orders and pairs without overflow.
struct DecimalNumber {
    bool negative = false;
    std::string digits = "0";

    friend bool operator==(const DecimalNumber&, const DecimalNumber&) = default;
};

bool operator<(const DecimalNumber& a, const DecimalNumber& b) noexcept;

// The integer that the host's int(text) reads in base 10 (surrounding white
// space, one optional sign, digits with single underscores between them);
// nullopt where int() would refuse the text. ASCII digits only.
std::optional<DecimalNumber> parse_decimal(std::string_view text);

// The ordering key of an interface list: the name with every "can" removed,
// read as a decimal integer.
std::optional<DecimalNumber> interface_number(std::string_view name);

// Stable sort by interface number; every name must have one.
void sort_by_interface_number(std::vector<std::string>& names);

// The first name without an interface number, if any.
std::optional<std::string> first_unnumbered(const std::vector<std::string>& names);

// "can" followed by one or more ASCII decimal digits and nothing else: the
// only names a privileged command may be given.
bool is_can_interface_name(std::string_view name) noexcept;

// A word that `ip` would read as an option ("-x", "--help", "-batch")
// rather than as the interface name in its place.
bool reads_as_option(std::string_view word) noexcept;

// A bitrate given as text: ASCII decimal digits naming a number above zero,
// returned in its plain decimal form ("0500000" gives "500000").
std::optional<std::string> positive_decimal_text(std::string_view text);

}  // namespace nimbrel::canif
