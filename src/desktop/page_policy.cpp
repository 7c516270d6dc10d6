/*
 * Writes a content policy into an HTML page as a meta element placed right after the doctype.
 * page_with_policy returns nothing for a policy with any directive that only a header can carry,
 * and for a page with no leading doctype. The policy text is escaped to fit a double-quoted
 * attribute.
 */
#include "desktop/page_policy.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <ranges>

namespace velmorant {
namespace {

// Directives a meta element cannot carry: the engine ignores them there.
constexpr std::array<std::string_view, 4> header_only{"frame-ancestors", "report-uri", "report-to", "sandbox"};

bool same_ignoring_case(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
    return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

bool names_header_only_directive(std::string_view policy) {
    // Each semicolon-separated piece is judged by its first word, so "script-src 'self'; sandbox"
    // is refused for its second directive.
    for (auto part : std::views::split(policy, ';')) {
        std::string_view directive(part.begin(), part.end());
        if (std::ranges::any_of(header_only, [&](std::string_view only) { return names_directive(directive, only); }))
            return true;
    }
    return false;
}

// Where the doctype ends, when the page opens with one (after a byte order
// mark and white space).
std::optional<size_t> end_of_doctype(std::string_view html) {
    size_t at = html.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    at = html.find_first_not_of(" \t\r\n\f", at);
    constexpr std::string_view doctype = "<!doctype";
    if (at == std::string_view::npos || !same_ignoring_case(html.substr(at, doctype.size()), doctype))
        return std::nullopt;
    // The doctype ends at the first '>' after it; a doctype that is never closed gives nothing.
    size_t close = html.find('>', at);
    if (close == std::string_view::npos) return std::nullopt;
    return close + 1;
}

// Escapes '&' and '"' so the policy cannot end the double-quoted content attribute early or be
// read as an entity; every other character passes through unchanged.
std::string attribute_text(std::string_view value) {
    std::string text;
    for (char c : value) {
        if (c == '&')
            text += "&amp;";
        else if (c == '"')
            text += "&quot;";
        else
            text += c;
    }
    return text;
}

}  // namespace

std::optional<std::string> page_with_policy(std::string_view html, std::string_view policy) {
    if (policy.empty()) return std::string(html);
    if (names_header_only_directive(policy)) return std::nullopt;
    std::optional<size_t> at = end_of_doctype(html);
    if (!at) return std::nullopt;
    std::string page(html.substr(0, *at));
    // For example, "<!DOCTYPE html><html>" with policy "default-src 'self'" becomes the doctype,
    // then the meta element carrying that policy, then "<html>".
    page += "<meta http-equiv=\"Content-Security-Policy\" content=\"" + attribute_text(policy) + "\">";
    page += html.substr(*at);
    return page;
}

bool names_directive(std::string_view directive, std::string_view name) {
    // An empty or all-blank piece, as between two adjacent semicolons, names no directive.
    size_t start = directive.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return false;
    directive.remove_prefix(start);
    return same_ignoring_case(directive.substr(0, directive.find_first_of(" \t\r\n")), name);
}

}  // namespace velmorant
