/*
 * Checks the decimal-number helpers. parse_decimal reads signed decimal text into a DecimalNumber,
 * which keeps the sign apart from a digit string with leading zeros stripped, so values wider than
 * 64 bits survive. operator< orders those numbers by value. interface_number,
 * sort_by_interface_number and first_unnumbered read and order can interface names by their
 * number. is_can_interface_name, reads_as_option and positive_decimal_text screen words meant to
 * be passed on as command arguments.
 */
#include <gtest/gtest.h>

#include "nimbrel/canif/numbers.hpp"

using namespace nimbrel::canif;

namespace {

// Builds an expected value; digits must already lack leading zeros, since parsed results are
// compared field by field.
DecimalNumber number(const char* digits, bool negative = false) { return DecimalNumber{negative, digits}; }

}  // namespace

struct ParseCase {
    const char* text;
    std::optional<DecimalNumber> expected;
};

// Surrounding whitespace and one leading sign are accepted, leading zeros are dropped, and -0
// becomes a non-negative 0. Single underscores may separate digits but may not lead, trail or
// repeat. A hex prefix, an inner space or a double sign is rejected. The 23-digit row shows that
// width is not limited.
TEST(ParseDecimal, ReadsWhatTheHostIntReads) {
    const ParseCase cases[] = {
        {"0", number("0")},
        {"12", number("12")},
        {"007", number("7")},
        {"-3", number("3", true)},
        {"+3", number("3")},
        {"-0", number("0")},
        {" 5\n", number("5")},
        {"1_000", number("1000")},
        {"99999999999999999999999", number("99999999999999999999999")},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"fd0", std::nullopt},
        {"1a", std::nullopt},
        {"1__0", std::nullopt},
        {"_1", std::nullopt},
        {"1_", std::nullopt},
        {"+-1", std::nullopt},
        {"1 2", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_decimal(c.text), c.expected) << '"' << c.text << '"';
}

// Each pair is strictly ascending. The row 2 < 10 shows digit count is compared before the text,
// -1 < 0 shows the sign is checked first, and -10 < -2 shows the comparison flips for negatives.
// Equal values are not less than each other.
TEST(DecimalNumber, OrdersByValue) {
    const std::pair<DecimalNumber, DecimalNumber> ascending[] = {
        {number("2"), number("10")},
        {number("9"), number("10")},
        {number("1", true), number("0")},
        {number("10", true), number("2", true)},
        {number("99999999999999999999"), number("100000000000000000000")},
    };
    for (const auto& [low, high] : ascending) {
        EXPECT_TRUE(low < high) << low.digits << " < " << high.digits;
        EXPECT_FALSE(high < low) << high.digits << " < " << low.digits;
    }
    EXPECT_FALSE(number("7") < number("7"));
}

struct NumberCase {
    const char* name;
    std::optional<DecimalNumber> expected;
};

// Every occurrence of can is removed before parsing, so cancan1 reads as 1 and can-1 as -1. The
// name canfd0 leaves fd0 and vcan0 leaves v0, and parse_decimal rejects both.
TEST(InterfaceNumber, RemovesEveryCanBeforeReading) {
    const NumberCase cases[] = {
        {"can0", number("0")},   {"can10", number("10")}, {"cancan1", number("1")},
        {"can", std::nullopt},   {"canfd0", std::nullopt}, {"vcan0", std::nullopt},
        {"can-1", number("1", true)},
    };
    for (const auto& c : cases) EXPECT_EQ(interface_number(c.name), c.expected) << c.name;
}

struct SortCase {
    const char* meaning;
    std::vector<std::string> names, sorted;
};

// The sort is stable on equal numbers: can01 and can1 both read as 1, so they keep their input
// order after can0.
TEST(InterfaceNumber, SortsByNumberNotByText) {
    const SortCase cases[] = {
        {"numeric, not textual", {"can10", "can2", "can1"}, {"can1", "can2", "can10"}},
        {"equal numbers keep their order", {"can01", "can1", "can0"}, {"can0", "can01", "can1"}},
        {"already sorted", {"can0", "can1"}, {"can0", "can1"}},
        {"empty", {}, {}},
    };
    for (const auto& c : cases) {
        auto names = c.names;
        sort_by_interface_number(names);
        EXPECT_EQ(names, c.sorted) << c.meaning;
    }
    // Returns the first name in input order whose number cannot be read, so can wins over canfd0;
    // when every name has a number, the result is nullopt.
    EXPECT_EQ(first_unnumbered({"can1", "can", "canfd0"}), "can");
    EXPECT_EQ(first_unnumbered({"can1", "can0"}), std::nullopt);
}

struct NameCase {
    const char* name;
    bool accepted;
};

// Only can followed by one or more ASCII digits passes. Whitespace on either side, shell
// separators, a sign, letters, upper case, an inner space and bytes outside ASCII are all refused.
TEST(PrivilegedArguments, AcceptOnlyCanInterfaceNames) {
    const NameCase cases[] = {
        {"can0", true},      {"can12", true},     {"can007", true},   {"can", false},
        {"eth0", false},     {"vcan0", false},    {"CAN0", false},    {"can0 ", false},
        {" can0", false},    {"can0;reboot", false}, {"can-1", false}, {"can1a", false},
        {"can 0", false},    {"", false},         {"can\xd9\xa3", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_can_interface_name(c.name), c.accepted) << '"' << c.name << '"';
}

struct OptionCase {
    const char* word;
    bool option;
};

// A word counts as an option only when its first character is a dash, a lone dash included. A
// leading space, or a dash later in the word as in can-1, does not count.
TEST(ReadOnlyArguments, NamesThatIpWouldReadAsOptions) {
    const OptionCase cases[] = {
        {"-x", true},    {"--help", true}, {"-batch", true}, {"-", true},
        {"can0", false}, {"", false},      {" -x", false},   {"can-1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(reads_as_option(c.word), c.option) << '"' << c.word << '"';
}

struct BitrateCase {
    const char* text;
    std::optional<std::string> expected;
};

// Only a run of ASCII digits with a nonzero value passes, and the returned text drops leading
// zeros, so 0500000 becomes 500000. Signs, spaces, underscores, exponents and trailing text are
// refused, even though parse_decimal accepts some of these forms.
TEST(PrivilegedArguments, AcceptOnlyPositiveDecimalBitrates) {
    const BitrateCase cases[] = {
        {"1000000", "1000000"},  {"0500000", "500000"}, {"1", "1"},
        {"0", std::nullopt},     {"000", std::nullopt}, {"", std::nullopt},
        {"-500000", std::nullopt}, {"+500000", std::nullopt}, {" 500000", std::nullopt},
        {"1_000_000", std::nullopt}, {"1000000; reboot", std::nullopt}, {"1e6", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(positive_decimal_text(c.text), c.expected) << '"' << c.text << '"';
}
