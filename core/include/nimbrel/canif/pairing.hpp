// Right and left arm channels: channel 2k is the right arm, 2k + 1 the left
// arm of the same pair.
#pragma once

#include <string>
#include <vector>

#include "nimbrel/canif/numbers.hpp"

namespace nimbrel::canif {

enum class PairFinding { complete, right_only, left_only };

// One pair of which at least one channel is present; the channel numbers in decimal.
struct PairReport {
    PairFinding finding;
    std::string right;
    std::string left;

    friend bool operator==(const PairReport&, const PairReport&) = default;
};

// The channel number of a name that begins with "can": the rest read as a
// decimal integer; nullopt for other names and a rest that does not read.
std::optional<DecimalNumber> channel_number(std::string_view name);

// Every pair with at least one of its channels among the numbers, in
// ascending order of the right-arm channel. Negative numbers never pair.
std::vector<PairReport> pair_channels(const std::vector<DecimalNumber>& numbers);

}  // namespace nimbrel::canif
