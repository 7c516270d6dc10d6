#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmorant {

// A Semantic Versioning 2.0.0 version.
struct SemVer {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;
    std::vector<std::string> pre;    // pre-release identifiers
    std::vector<std::string> build;  // build metadata, ignored by precedence

    // Strict parse of the whole text: no "v" prefix, no leading zeros in
    // numeric parts, no empty identifiers.
    static std::optional<SemVer> parse(std::string_view text);

    // The canonical text, e.g. "1.2.3-rc.1+build.5".
    std::string to_string() const;

    // Precedence as the standard defines it; build metadata does not count.
    friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
    friend bool operator==(const SemVer& a, const SemVer& b) { return std::is_eq(a <=> b); }
};

}  // namespace velmorant
