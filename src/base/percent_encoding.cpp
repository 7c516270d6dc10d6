/*
 * Percent-encodes bytes against one of several encode sets and decodes "%XX" escapes back to
 * bytes. Set membership comes from a table built at compile time, with one flag bit per set, which
 * both the encoder and in_encode_set read.
 */
#include "base/percent_encoding.hpp"

#include <array>
#include <cstdint>

namespace velmorant {
namespace {

// Each set owns one bit of a byte, so there is room for at most eight sets.
constexpr uint8_t bit(EncodeSet set) { return static_cast<uint8_t>(1u << static_cast<unsigned>(set)); }

// One byte of flags per input byte, one flag per set: membership is a single
// table load instead of a chain of comparisons in the parser's hot loops.
constexpr std::array<uint8_t, 256> make_table() {
    std::array<uint8_t, 256> table{};
    auto add = [&table](std::string_view bytes, uint8_t sets) {
        for (char c : bytes) table[static_cast<unsigned char>(c)] |= sets;
    };
    // Sets nest: c0 ⊂ query ⊂ special_query, and query ⊂ path ⊂ userinfo ⊂
    // component ⊂ form_urlencoded. The fragment set branches off c0 alone.
    constexpr uint8_t from_query = bit(EncodeSet::query) | bit(EncodeSet::special_query) | bit(EncodeSet::path) |
                                   bit(EncodeSet::userinfo) | bit(EncodeSet::component) |
                                   bit(EncodeSet::form_urlencoded);
    constexpr uint8_t from_path =
        bit(EncodeSet::path) | bit(EncodeSet::userinfo) | bit(EncodeSet::component) | bit(EncodeSet::form_urlencoded);
    constexpr uint8_t from_userinfo =
        bit(EncodeSet::userinfo) | bit(EncodeSet::component) | bit(EncodeSet::form_urlencoded);
    constexpr uint8_t from_component = bit(EncodeSet::component) | bit(EncodeSet::form_urlencoded);
    // Control bytes, DEL and every byte above 0x7E get all flag bits, so they are encoded in every
    // set; the calls below only add bits, never clear them.
    for (unsigned byte = 0; byte < 256; ++byte) {
        if (byte < 0x20 || byte > 0x7E) table[byte] = 0xFF;
    }
    add(" \"<>", from_query | bit(EncodeSet::fragment));
    add("`", bit(EncodeSet::fragment) | from_path);
    // For example "#" gets every set from query upward but not the fragment bit, so it stays
    // literal in a fragment.
    add("#", from_query);
    add("'", bit(EncodeSet::special_query) | bit(EncodeSet::form_urlencoded));
    add("?^{}", from_path);
    add("/:;=@[\\]|", from_userinfo);
    add("$%&+,", from_component);
    add("!()~", bit(EncodeSet::form_urlencoded));
    return table;
}

constexpr std::array<uint8_t, 256> encode_table = make_table();
constexpr char hex_digits[] = "0123456789ABCDEF";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool in_encode_set(unsigned char byte, EncodeSet set) { return (encode_table[byte] & bit(set)) != 0; }

void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set) {
    const uint8_t mask = bit(set);
    size_t plain_start = 0;
    // Copy runs of plain bytes in one go; only encoded bytes are handled singly.
    for (size_t i = 0; i < bytes.size(); ++i) {
        unsigned char byte = static_cast<unsigned char>(bytes[i]);
        // A byte outside the set is left for the next run copy; plain_start marks where that run
        // began.
        if ((encode_table[byte] & mask) == 0) continue;
        out.append(bytes, plain_start, i - plain_start);
        // High nibble then low nibble, in uppercase hex: a space (0x20) becomes "%20".
        const char encoded[3] = {'%', hex_digits[byte >> 4], hex_digits[byte & 0xF]};
        out.append(encoded, 3);
        plain_start = i + 1;
    }
    out.append(bytes, plain_start, bytes.size() - plain_start);
}

std::string percent_encode(std::string_view bytes, EncodeSet set) {
    std::string out;
    out.reserve(bytes.size());
    percent_encode_append(out, bytes, set);
    return out;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        int high = -1;
        int low = -1;
        // An escape needs two characters after "%"; "%4" at the end, or "%zz", is copied as it is.
        if (text[i] == '%' && i + 2 < text.size()) {
            high = hex_value(text[i + 1]);
            low = hex_value(text[i + 2]);
        }
        if (high < 0 || low < 0) {
            out += text[i];
            continue;
        }
        // "%2F" gives 2*16+15 = 47, the byte of "/"; the index then skips the two hex digits.
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

}  // namespace velmorant
