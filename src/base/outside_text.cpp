#include "base/outside_text.hpp"

#include "base/utf8.hpp"

namespace velmorant {
namespace {

// The code point that starts at `text[at]` of valid UTF-8, and its length.
std::pair<char32_t, size_t> code_point_at(std::string_view text, size_t at) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
    unsigned char lead = byte(0);
    if (lead < 0x80) return {lead, 1};
    if (lead < 0xE0) return {char32_t(lead & 0x1F) << 6 | (byte(1) & 0x3F), 2};
    if (lead < 0xF0) return {char32_t(lead & 0x0F) << 12 | char32_t(byte(1) & 0x3F) << 6 | (byte(2) & 0x3F), 3};
    return {
        char32_t(lead & 0x07) << 18 | char32_t(byte(1) & 0x3F) << 12 | char32_t(byte(2) & 0x3F) << 6 | (byte(3) & 0x3F),
        4};
}

bool hidden(char32_t c, bool lines) {
    if (c == '\n') return !lines;
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    // Marks, embeddings, overrides and isolates: they make a line read
    // otherwise than it is.
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string outside_text(std::string_view text, size_t limit, bool lines) {
    const std::string valid = lossy_utf8(text);
    std::string out;
    for (size_t at = 0; at < valid.size();) {
        auto [c, length] = code_point_at(valid, at);
        if (!hidden(c, lines)) {
            if (out.size() + length > limit) return out + "…";
            out.append(valid, at, length);
        }
        at += length;
    }
    return out;
}

}  // namespace velmorant
