/*
 * Checks the text helpers that read interface listings in the format of `ip link` output, plus
 * lsmod-style module listings. header_interface takes one numbered header line and yields a can
 * interface name or nothing, and split_at_newlines cuts text into lines. The listing tests then
 * pass whole multi-line listings to listed_interfaces and interfaces_up. is_virtual_interface and
 * lists_module are each checked on blocks of text of their own. Every test is table-driven, and
 * each failure message names the row that broke.
 */
#include <gtest/gtest.h>

#include "nimbrel/canif/listing.hpp"

using namespace nimbrel::canif;

namespace {

// Shared sample for the first Listing row. It holds a loopback, can0 without the UP flag and in
// state DOWN, can1 with UP and state UP, and vcan0, which that row expects to be ignored. Each
// header line is followed by an indented link line.
const char* const kLink =
    "1: lo: <LOOPBACK,UP,LOWER_UP> mtu 65536 qdisc noqueue state UNKNOWN mode DEFAULT group default qlen 1000\n"
    "    link/loopback 00:00:00:00:00:00 brd 00:00:00:00:00:00\n"
    "3: can0: <NOARP,ECHO> mtu 16 qdisc pfifo_fast state DOWN mode DEFAULT group default qlen 10\n"
    "    link/can \n"
    "4: can1: <NOARP,UP,LOWER_UP,ECHO> mtu 16 qdisc pfifo_fast state UP mode DEFAULT group default qlen 10\n"
    "    link/can \n"
    "5: vcan0: <NOARP,UP,LOWER_UP> mtu 72 qdisc noqueue state UNKNOWN mode DEFAULT group default qlen 1000\n"
    "    link/can \n";

}  // namespace

// One header line and the name expected from it, or nullopt when the line must be rejected.
struct HeaderCase {
    const char* line;
    std::optional<std::string> name;
};

// The accepted rows fix the format: a decimal index, a colon, one or more spaces or tabs, then
// can, digits only, and a colon. The rejected rows show that each of these yields nothing: vcan
// and slcan prefixes, a missing separator, leading whitespace, a non-digit index, a bare can, a
// missing colon, trailing letters and an @parent suffix.
TEST(HeaderLine, NamesOnlyCanInterfacesAtTheStart) {
    const HeaderCase cases[] = {
        {"3: can0: <NOARP,ECHO> mtu 16", "can0"},
        {"12:\tcan15: <NOARP>", "can15"},
        {"3:   can2:", "can2"},
        {"3: vcan0: <NOARP,UP>", std::nullopt},
        {"3: slcan0: <NOARP>", std::nullopt},
        {"3:can0: <NOARP>", std::nullopt},
        {" 3: can0: <NOARP>", std::nullopt},
        {"x3: can0:", std::nullopt},
        {": can0:", std::nullopt},
        {"3: can: <NOARP>", std::nullopt},
        {"3: can0 <NOARP>", std::nullopt},
        {"3: can0a: <NOARP>", std::nullopt},
        {"3: can0@eth0: <NOARP>", std::nullopt},
        {"    link/can ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(header_interface(c.line), c.name) << '"' << c.line << '"';
}

// Only \n splits. A trailing newline leaves one empty last piece, empty input gives a single empty
// piece rather than none, and a \r before the newline stays in its piece.
TEST(SplitAtNewlines, KeepsTheFinalEmptyPiece) {
    EXPECT_EQ(split_at_newlines("a\nb\n"), (std::vector<std::string_view>{"a", "b", ""}));
    EXPECT_EQ(split_at_newlines(""), (std::vector<std::string_view>{""}));
    EXPECT_EQ(split_at_newlines("a\r\nb"), (std::vector<std::string_view>{"a\r", "b"}));
}

// A label for failure messages, the listing text, the names expected in listing order, and the
// subset expected to be up.
struct ListingCase {
    const char* meaning;
    const char* listing;
    std::vector<std::string> all, up;
};

// Up is recognised from an upper-case UP token, either on the header line or on the one line after
// it, even when that next line is another header. In the fifth row, can3 counts as up only because
// the following can4 header holds <UP>. Names come out in listing order, not sorted.
TEST(Listing, FindsAllAndUpInterfaces) {
    const ListingCase cases[] = {
        {"can0 down, can1 up, vcan0 ignored", kLink, {"can0", "can1"}, {"can1"}},
        {"listing order kept (sorting is the caller's)",
         "7: can10: <NOARP> state DOWN\n    link/can \n5: can2: <UP> state UP\n    link/can \n"
         "4: can1: <NOARP> state DOWN\n    link/can \n",
         {"can10", "can2", "can1"},
         {"can2"}},
        {"up on the header line alone, as the last line", "4: can3: <NOARP,UP,LOWER_UP,ECHO> mtu 16", {"can3"},
         {"can3"}},
        {"state UP on the second line", "4: can3: <NOARP,ECHO> mtu 16\n    state UP\n", {"can3"}, {"can3"}},
        {"the line after is read even when it is the next header",
         "4: can3: <NOARP,ECHO> mtu 16\n5: can4: <UP> mtu 16", {"can3", "can4"}, {"can3", "can4"}},
        {"lower-case up is not up", "4: can3: <noarp,up> state up\n", {"can3"}, {}},
        {"no CAN interface", "1: lo: <LOOPBACK,UP,LOWER_UP> mtu 65536\n", {}, {}},
        {"empty output", "", {}, {}},
    };
    // Both functions read the same listing in each row, so the up list can be checked as a subset
    // of the full list.
    for (const auto& c : cases) {
        EXPECT_EQ(listed_interfaces(c.listing), c.all) << c.meaning;
        EXPECT_EQ(interfaces_up(c.listing), c.up) << c.meaning;
    }
}

struct DetailsCase {
    const char* details;
    bool is_virtual;
};

// The interface is named can5 in the true rows, so the name does not decide. A vcan token on a
// detail line counts, and so does upper-case VCAN. A real can0 detail block and empty text both
// give false.
TEST(Details, TellVirtualFromReal) {
    const DetailsCase cases[] = {
        {"5: can5: <NOARP,UP> mtu 72\n    link/can  promiscuity 0\n    vcan numtxqueues 1", true},
        {"5: can5: <NOARP,UP>\n    VCAN", true},
        {"3: can0: <NOARP,ECHO> mtu 16\n    link/can  promiscuity 0\n    can state STOPPED", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_virtual_interface(c.details), c.is_virtual) << c.details;
}

struct LsmodCase {
    const char* meaning;
    const char* listing;
    const char* module;
    bool listed;
};

// Each line's whole first whitespace-separated field is compared with the name. The match is
// case-sensitive, and dash and underscore are not treated as equal.
TEST(Lsmod, MatchesTheFirstFieldExactly) {
    // Here drelk appears only as the prefix of drelk_extra and inside the Used by list of can, so
    // a lookup of drelk must fail.
    const char* const listing =
        "Module                  Size  Used by\n"
        "drelk_extra            16384  0\n"
        "can_raw                20480  0\n"
        "can                    28672  1 can_raw,drelk\n"
        "peak_usb               49152  0\n";
    // The header row is not skipped, so Module matches. Blank and whitespace-only lines are passed
    // over, a leading tab and a \r\n ending do not spoil the field, and an empty name never
    // matches, even against blank lines.
    const LsmodCase cases[] = {
        {"first field", "Module  Size  Used by\ndrelk  16384  0\n", "drelk", true},
        {"only in the Used by column or as a prefix", listing, "drelk", false},
        {"dash and underscore are different", listing, "peak-usb", false},
        {"case-sensitive", listing, "PEAK_USB", false},
        {"another line", listing, "peak_usb", true},
        {"the header is a line like any other", listing, "Module", true},
        {"empty and blank lines are skipped", "\n   \n\tdrelk 1 0\r\n", "drelk", true},
        {"empty listing", "", "drelk", false},
        {"an empty name matches nothing", "\n   \n", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(lists_module(c.listing, c.module), c.listed) << c.meaning;
}
