/*
 * Checks how can interface names are grouped into channel pairs. channel_number reads the number
 * after a single leading can. pair_channels takes those numbers and reports each pair 2k and 2k+1
 * that has at least one member present, marking whether both members are there or which one is.
 */
#include <gtest/gtest.h>

#include "nimbrel/canif/pairing.hpp"

using namespace nimbrel::canif;

namespace {

// Names that yield no number are dropped here, so pair_channels only ever receives numbers.
std::vector<DecimalNumber> numbers_of(const std::vector<std::string>& names) {
    std::vector<DecimalNumber> numbers;
    for (const auto& name : names) {
        if (auto number = channel_number(name)) numbers.push_back(*number);
    }
    return numbers;
}

constexpr auto both = PairFinding::complete;
constexpr auto right = PairFinding::right_only;
constexpr auto left = PairFinding::left_only;

}  // namespace

struct ChannelCase {
    const char* name;
    std::optional<DecimalNumber> number;
};

// Unlike interface_number, only the leading can is removed, so cancan1 fails here while can-1
// still reads as negative 1. A capital C is refused.
TEST(ChannelNumber, ReadsTheRestAfterCan) {
    const ChannelCase cases[] = {
        {"can0", DecimalNumber{false, "0"}},  {"can01", DecimalNumber{false, "1"}},
        {"can-1", DecimalNumber{true, "1"}},  {"cancan1", std::nullopt},
        {"vcan0", std::nullopt},              {"canX", std::nullopt},
        {"can", std::nullopt},                {"Can0", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(channel_number(c.name), c.number) << c.name;
}

struct PairCase {
    const char* meaning;
    std::vector<std::string> names;
    std::vector<PairReport> reports;
};

// When only the even channel is present the finding is right_only, and when only the odd one is
// present it is left_only, as the can2 and can1 rows show. Pairs come out ascending and without
// duplicates, and negative numbers are dropped. The last row pairs 2^64 with 2^64 + 1, so pairing
// does not depend on a 64-bit width.
TEST(PairChannels, ReportsEveryPairWithAChannelPresent) {
    const PairCase cases[] = {
        {"two full pairs", {"can0", "can1", "can2", "can3"}, {{both, "0", "1"}, {both, "2", "3"}}},
        {"right arm alone at the end", {"can0", "can1", "can2"}, {{both, "0", "1"}, {right, "2", "3"}}},
        {"left arm alone", {"can1"}, {{left, "0", "1"}}},
        {"nothing for the empty pairs around", {"can3"}, {{left, "2", "3"}}},
        {"gap skipped silently", {"can0", "can1", "can4", "can5"}, {{both, "0", "1"}, {both, "4", "5"}}},
        {"input order and duplicates do not matter", {"can1", "can0", "can0"}, {{both, "0", "1"}}},
        {"leading zeros read as the number", {"can00", "can01"}, {{both, "0", "1"}}},
        {"negative numbers never pair", {"can-1", "can-2"}, {}},
        {"other names skipped", {"vcan0", "canX", "can"}, {}},
        {"empty", {}, {}},
        {"beyond 64 bits", {"can18446744073709551617", "can18446744073709551616"},
         {{both, "18446744073709551616", "18446744073709551617"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(pair_channels(numbers_of(c.names)), c.reports) << c.meaning;
}
