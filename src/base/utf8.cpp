#include "base/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace velmorant {
namespace {

// How many bytes of `text` from `i` on continue a well-formed sequence: the
// whole sequence's length when it is complete, else the length of its
// longest valid prefix with `complete` false.
size_t sequence_length(std::string_view text, size_t i, bool& complete) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    complete = true;
    if (c < 0x80) return 1;
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        complete = false;
        return 1;
    }
    for (size_t k = 1; k < length; ++k) {
        unsigned char lo = k == 1 ? low : 0x80;
        unsigned char hi = k == 1 ? high : 0xBF;
        if (i + k >= text.size()) {
            complete = false;
            return k;
        }
        unsigned char next = static_cast<unsigned char>(text[i + k]);
        if (next < lo || next > hi) {
            complete = false;
            return k;
        }
    }
    return length;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        // Plain ASCII, most of any log, eight bytes at a time.
        if (i + 8 <= text.size()) {
            uint64_t word;
            std::memcpy(&word, text.data() + i, sizeof word);
            if ((word & 0x8080808080808080u) == 0) {
                i += 8;
                continue;
            }
        }
        bool complete;
        i += sequence_length(text, i, complete);
        if (!complete) return false;
    }
    return true;
}

std::string lossy_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        bool complete;
        size_t length = sequence_length(text, i, complete);
        // A broken sequence becomes one U+FFFD for its longest valid prefix.
        if (complete)
            out.append(text.substr(i, length));
        else
            out += "\xEF\xBF\xBD";
        i += length;
    }
    return out;
}

}  // namespace velmorant
