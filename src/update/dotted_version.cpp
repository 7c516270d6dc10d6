/*
 * Parses versions of numbers between dots and compares them part by part to decide whether an
 * installed copy may stay.
 */
#include "update/dotted_version.hpp"

#include <algorithm>
#include <charconv>

namespace velmorant {

std::optional<std::vector<uint64_t>> parse_dotted_version(std::string_view text) {
    std::vector<uint64_t> parts;
    for (;;) {
        size_t dot = text.find('.');
        std::string_view part = text.substr(0, dot);
        uint64_t number = 0;
        auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), number);
        // Empty parts, signs, letters and values above 64 bits all fail here, so "1..2", "1." and
        // "1.2a" each give none.
        if (part.empty() || error != std::errc() || end != part.data() + part.size()) return std::nullopt;
        parts.push_back(number);
        if (dot == std::string_view::npos) return parts;
        text.remove_prefix(dot + 1);
    }
}

bool installed_new_enough(std::string_view installed, std::string_view running) {
    auto have = parse_dotted_version(installed);
    if (!have) return false;
    auto want = parse_dotted_version(running);
    // Part by part from the left; a prefix is the smaller of the two.
    return !want || !std::ranges::lexicographical_compare(*have, *want);
}

}  // namespace velmorant
