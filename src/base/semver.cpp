/*
 * Parses, prints and orders Semantic Versioning strings. parse cuts off build metadata after the
 * first '+', then pre-release identifiers after the first remaining '-', and reads what is left as
 * exactly three numbers. The helpers split on separators, check identifier characters and refuse
 * leading zeros. Ordering compares the numeric core and then the pre-release identifiers one by
 * one, never the build metadata.
 */
#include "base/semver.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace velmorant {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

bool all_digits(std::string_view s) { return !s.empty() && std::ranges::all_of(s, is_digit); }

std::optional<uint64_t> parse_number(std::string_view s) {
    // Leading zeros are refused, so "01" fails while "0" passes; from_chars then fails on
    // overflow, so "18446744073709551616" gives none.
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    uint64_t value = 0;
    auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (error != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return value;
}

std::vector<std::string_view> split(std::string_view s, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        size_t at = s.find(separator);
        // Adjacent separators or an empty input yield empty parts, so "1..2" splits into "1", "",
        // "2", which callers then reject.
        parts.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return parts;
        s.remove_prefix(at + 1);
    }
}

// Dot-separated identifiers; numeric pre-release identifiers take no leading zeros.
std::optional<std::vector<std::string>> parse_identifiers(std::string_view s, bool numeric_rule) {
    std::vector<std::string> out;
    for (std::string_view part : split(s, '.')) {
        if (part.empty() || !std::ranges::all_of(part, is_identifier_char)) return std::nullopt;
        if (numeric_rule && all_digits(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
        out.emplace_back(part);
    }
    return out;
}

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts) {
        if (!out.empty()) out += '.';
        out += part;
    }
    return out;
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    bool a_numeric = all_digits(a);
    bool b_numeric = all_digits(b);
    if (a_numeric && b_numeric) {
        // Parsed numeric identifiers have no leading zeros, so a longer one is larger and equal
        // lengths compare as text: "9" < "10".
        if (a.size() != b.size()) return a.size() <=> b.size();
        return a.compare(b) <=> 0;
    }
    // A numeric identifier ranks below an alphanumeric one, so "1" < "alpha".
    if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    // Alphanumeric identifiers compare by byte value, so "Beta" < "alpha".
    return a.compare(b) <=> 0;
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
    SemVer version;
    // Build metadata is cut off first because it may contain '-': in "1.0.0+b-1" the dash belongs
    // to the build.
    if (size_t plus = text.find('+'); plus != std::string_view::npos) {
        auto build = parse_identifiers(text.substr(plus + 1), false);
        if (!build) return std::nullopt;
        version.build = std::move(*build);
        text = text.substr(0, plus);
    }
    if (size_t dash = text.find('-'); dash != std::string_view::npos) {
        auto pre = parse_identifiers(text.substr(dash + 1), true);
        if (!pre) return std::nullopt;
        version.pre = std::move(*pre);
        text = text.substr(0, dash);
    }
    auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    auto major = parse_number(core[0]);
    auto minor = parse_number(core[1]);
    auto patch = parse_number(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

std::string SemVer::to_string() const {
    std::string out = std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
    if (!pre.empty()) out += '-' + join(pre);
    if (!build.empty()) out += '+' + join(build);
    return out;
}

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
    // Build metadata is never compared, so versions that differ only in it are equal under
    // operator==.
    if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); std::is_neq(c)) return c;
    // A version without pre-release identifiers ranks above one with them.
    if (a.pre.empty() != b.pre.empty()) {
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    for (size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
        if (auto c = compare_identifier(a.pre[i], b.pre[i]); std::is_neq(c)) return c;
    }
    // When all shared identifiers are equal, the shorter list ranks lower, so "1.0.0-alpha" <
    // "1.0.0-alpha.1".
    return a.pre.size() <=> b.pre.size();
}

}  // namespace velmorant
