/*
 * Handles decimal numbers kept as digit strings, so numbers of any length compare without
 * overflow. parse_decimal trims white space, takes an optional sign and digits with single
 * underscores between them, and normalises leading zeros and negative zero; operator< orders those
 * results. interface_number strips every "can" from a name before parsing, and
 * sort_by_interface_number uses it as the sort key.
 */
#include "nimbrel/canif/numbers.hpp"

#include <algorithm>

namespace nimbrel::canif {

namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// White space that the host's str.strip() removes, ASCII part.
bool is_space(char c) noexcept {
    return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f');
}

// No non-zero digit, as in "000", gives "0", so equal values have equal digit strings.
std::string_view without_leading_zeros(std::string_view digits) noexcept {
    const auto first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view("0") : digits.substr(first);
}

}  // namespace

// Relies on normalised digits: negatives come first, a longer magnitude is larger, equal lengths
// compare as text, and for negatives the magnitude order flips, so -12 < -3 and 3 < 12.
bool operator<(const DecimalNumber& a, const DecimalNumber& b) noexcept {
    if (a.negative != b.negative) return a.negative;
    const bool magnitude_less = a.digits.size() != b.digits.size() ? a.digits.size() < b.digits.size()
                                                                   : a.digits < b.digits;
    // Equal values must be false both ways, which the flipped negative branch would otherwise
    // break.
    if (a.digits == b.digits) return false;
    return a.negative ? !magnitude_less : magnitude_less;
}

std::optional<DecimalNumber> parse_decimal(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    std::string digits;
    bool after_digit = false;
    for (const char c : text) {
        if (is_digit(c)) {
            digits += c;
            after_digit = true;
        } else if (c == '_' && after_digit) {
            after_digit = false;  // one underscore, then a digit must follow
        } else {
            return std::nullopt;
        }
    }
    // Rejects no digits and a trailing underscore: "1_000" gives 1000, while "1__0", "_1" and "1_"
    // fail.
    if (digits.empty() || !after_digit) return std::nullopt;
    DecimalNumber number;
    number.digits = std::string(without_leading_zeros(digits));
    // "-0" is stored as non-negative zero, so it equals "0".
    number.negative = negative && number.digits != "0";
    return number;
}

std::optional<DecimalNumber> interface_number(std::string_view name) {
    std::string rest;
    for (std::size_t i = 0; i < name.size();) {
        // Every "can" is removed wherever it occurs, so "can1can2" parses as 12.
        if (name.substr(i, 3) == "can") {
            i += 3;
        } else {
            rest += name[i++];
        }
    }
    return parse_decimal(rest);
}

void sort_by_interface_number(std::vector<std::string>& names) {
    std::vector<std::pair<DecimalNumber, std::string>> keyed;
    keyed.reserve(names.size());
    // Every name must yield a number, or value() throws.
    for (auto& name : names) keyed.emplace_back(interface_number(name).value(), std::move(name));
    // Stable, so names with equal numbers, as "can01" and "can1", keep their input order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = std::move(keyed[i].second);
}

std::optional<std::string> first_unnumbered(const std::vector<std::string>& names) {
    for (const auto& name : names) {
        if (!interface_number(name)) return name;
    }
    return std::nullopt;
}

bool is_can_interface_name(std::string_view name) noexcept {
    // Needs "can" plus at least one digit and nothing else; unlike parse_decimal, no sign,
    // underscore or white space.
    if (name.size() < 4 || name.substr(0, 3) != "can") return false;
    return std::all_of(name.begin() + 3, name.end(), is_digit);
}

bool reads_as_option(std::string_view word) noexcept { return !word.empty() && word.front() == '-'; }

std::optional<std::string> positive_decimal_text(std::string_view text) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), is_digit)) return std::nullopt;
    const auto digits = without_leading_zeros(text);
    // Zero in any spelling fails, so a result is at least 1 with no leading zeros.
    if (digits == "0") return std::nullopt;
    return std::string(digits);
}

}  // namespace nimbrel::canif
