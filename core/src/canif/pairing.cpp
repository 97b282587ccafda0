/*
 * Groups CAN channel numbers into pairs 2k and 2k + 1: channel_number parses the digits after a
 * leading "can", and pair_channels reports, for each pair with a member in the input, whether both
 * members or only one were found. Negative numbers start no pair.
 */
#include "nimbrel/canif/pairing.hpp"

#include <set>

namespace nimbrel::canif {

namespace {

// 2k and 2k + 1 differ only in the last digit, so no carry is ever needed.
DecimalNumber with_last_digit(DecimalNumber number, int parity) {
    char& last = number.digits.back();
    // Rounds the last digit down to even, then adds parity: 7 with parity 0 gives 6, 6 with parity
    // 1 gives 7.
    last = static_cast<char>('0' + ((last - '0') / 2) * 2 + parity);
    return number;
}

}  // namespace

std::optional<DecimalNumber> channel_number(std::string_view name) {
    if (name.substr(0, 3) != "can") return std::nullopt;
    return parse_decimal(name.substr(3));
}

std::vector<PairReport> pair_channels(const std::vector<DecimalNumber>& numbers) {
    const std::set<DecimalNumber> present(numbers.begin(), numbers.end());
    std::set<DecimalNumber> right_channels;
    for (const auto& number : present) {
        // 6 and 7 both map to 6, so the set holds one entry per pair, in ascending order.
        if (!number.negative) right_channels.insert(with_last_digit(number, 0));
    }
    std::vector<PairReport> reports;
    for (const auto& right : right_channels) {
        const auto left = with_last_digit(right, 1);
        const bool has_right = present.count(right) != 0;
        const bool has_left = present.count(left) != 0;
        const auto finding = has_right && has_left ? PairFinding::complete
                             : has_right           ? PairFinding::right_only
                                                   : PairFinding::left_only;
        reports.push_back({finding, right.digits, left.digits});
    }
    return reports;
}

}  // namespace nimbrel::canif
