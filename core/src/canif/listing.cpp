/*
 * Parses text listings of network interfaces and modules. A header line of digits, colon, white
 * space, "can" plus digits and a colon yields an interface name; listed_interfaces collects these,
 * interfaces_up joins each header with the line after it and keeps names whose text contains "UP",
 * is_virtual_interface looks for "vcan" ignoring case, and lists_module compares each line's first
 * white-space field with a module name.
 */
#include "nimbrel/canif/listing.hpp"

#include <algorithm>

namespace nimbrel::canif {

namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// The host's regular-expression \s and str.split() white space, ASCII part.
bool is_space(char c) noexcept {
    return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f');
}

// The host's str.splitlines() boundaries, ASCII part ("\r\n" counts once).
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Breaks are \n, \r, \v, \f and \x1c to \x1e; \x1f is white space but not a line break.
        if (c == '\n' || c == '\r' || c == '\v' || c == '\f' || (c >= '\x1c' && c <= '\x1e')) {
            lines.push_back(text.substr(start, i - start));
            // Skipping the \n after \r keeps "\r\n" from producing an empty line.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    // A trailing break adds no empty last line, so "a\n" gives one line.
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

std::string_view first_field(std::string_view line) noexcept {
    std::size_t begin = 0;
    while (begin < line.size() && is_space(line[begin])) ++begin;
    std::size_t end = begin;
    while (end < line.size() && !is_space(line[end])) ++end;
    return line.substr(begin, end - begin);
}

}  // namespace

// Example: "3: can0: <...>" passes the digit, colon, blank, "can", digit and colon checks and
// returns "can0"; leading white space is rejected and text after the second colon is ignored.
std::optional<std::string> header_interface(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && is_digit(line[i])) ++i;
    if (i == 0 || i >= line.size() || line[i] != ':') return std::nullopt;
    ++i;
    const std::size_t blanks = i;
    while (i < line.size() && is_space(line[i])) ++i;
    // At least one blank must follow the first colon, so "3:can0:" is rejected.
    if (i == blanks || line.substr(i, 3) != "can") return std::nullopt;
    const std::size_t name = i;
    i += 3;
    const std::size_t digits = i;
    while (i < line.size() && is_digit(line[i])) ++i;
    if (i == digits || i >= line.size() || line[i] != ':') return std::nullopt;
    return std::string(line.substr(name, i - name));
}

// Unlike split_lines, splits only at '\n', keeps '\r' in the piece and keeps a final empty piece:
// "a\n" gives {"a", ""} and "" gives {""}.
std::vector<std::string_view> split_at_newlines(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (auto end = text.find('\n'); end != std::string_view::npos; end = text.find('\n', start)) {
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

std::vector<std::string> listed_interfaces(std::string_view listing) {
    std::vector<std::string> names;
    for (const auto line : split_at_newlines(listing)) {
        if (auto name = header_interface(line)) names.push_back(std::move(*name));
    }
    return names;
}

std::vector<std::string> interfaces_up(std::string_view listing) {
    const auto lines = split_at_newlines(listing);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto name = header_interface(lines[i]);
        if (!name) continue;
        // The flags are on the header line, the state on the one after it.
        std::string status(lines[i]);
        if (i + 1 < lines.size()) {
            status += ' ';
            status += lines[i + 1];
        }
        // A plain substring test over both joined lines, so an "UP" anywhere in either line
        // counts.
        if (reports_up(status)) names.push_back(std::move(*name));
    }
    return names;
}

bool reports_up(std::string_view text) noexcept { return text.find("UP") != std::string_view::npos; }

// Folds upper-case ASCII letters in details to lower case before comparing, so "VCAN" matches; the
// pattern itself must stay lower case.
bool is_virtual_interface(std::string_view details) noexcept {
    constexpr std::string_view kind = "vcan";
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::search(details.begin(), details.end(), kind.begin(), kind.end(),
                       [&](char a, char b) { return lower(a) == b; }) != details.end();
}

bool lists_module(std::string_view listing, std::string_view module) {
    for (const auto line : split_lines(listing)) {
        const auto field = first_field(line);
        // The empty check means an empty module name never matches, even on a blank line.
        if (!field.empty() && field == module) return true;
    }
    return false;
}

}  // namespace nimbrel::canif
