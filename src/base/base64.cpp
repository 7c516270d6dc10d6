#include "base/base64.hpp"

namespace velmorant {
namespace {

int digit_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::optional<std::vector<uint8_t>> decode_base64(std::string_view text, std::string_view ignored) {
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3 + 2);
    uint32_t held_bits = 0;
    int held = 0;  // how many bits held_bits holds, always below 8
    size_t padding = 0;
    for (char c : text) {
        if (ignored.find(c) != std::string_view::npos) continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        int value = digit_value(c);
        if (value < 0 || padding > 0) return std::nullopt;
        held_bits = (held_bits << 6) | static_cast<uint32_t>(value);
        held += 6;
        if (held >= 8) {
            held -= 8;
            bytes.push_back(static_cast<uint8_t>(held_bits >> held));
        }
        held_bits &= (1u << held) - 1;
    }
    // A last group of two or three digits leaves four or two bits, which
    // must be zero, and lacks two or one digits, which '=' stands for; one
    // digit alone cannot make a byte.
    if (held > 4 || held_bits != 0 || padding != static_cast<size_t>(held / 2)) return std::nullopt;
    return bytes;
}

}  // namespace velmorant
