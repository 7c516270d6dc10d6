/*
 * Encodes name/value pairs into a form body and splits a query back into decoded pairs, both built
 * on the percent-encoding helpers; decoding also repairs invalid UTF-8.
 */
#include "base/form_urlencoded.hpp"

#include "base/percent_encoding.hpp"
#include "base/utf8.hpp"

#include <algorithm>

namespace velmorant {
namespace {

// Spaces become "+"; everything else goes through the form set, which
// encodes "+" itself, so a literal plus ("%2B") stays apart from a space.
void encode_into(std::string& out, std::string_view text) {
    // Each pass encodes the text up to the next space, then writes "+" for it; "a b c" takes three
    // passes and gives "a+b+c".
    for (;;) {
        size_t space = text.find(' ');
        percent_encode_append(out, text.substr(0, space), EncodeSet::form_urlencoded);
        if (space == std::string_view::npos) return;
        out += '+';
        text.remove_prefix(space + 1);
    }
}

std::string decode(std::string_view text) {
    std::string plus_as_space(text);
    // Plus signs turn into spaces before percent-decoding, so "%2B" still yields a literal "+"
    // afterwards.
    std::replace(plus_as_space.begin(), plus_as_space.end(), '+', ' ');
    std::string bytes = percent_decode(plus_as_space);
    return is_valid_utf8(bytes) ? bytes : lossy_utf8(bytes);
}

}  // namespace

std::string form_urlencode(const FormPairs& pairs) {
    std::string out;
    for (size_t i = 0; i < pairs.size(); ++i) {
        if (i > 0) out += '&';
        encode_into(out, pairs[i].first);
        out += '=';
        encode_into(out, pairs[i].second);
    }
    return out;
}

FormPairs form_urldecode(std::string_view query) {
    FormPairs pairs;
    while (!query.empty()) {
        size_t amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        // The last piece has no "&" after it, so the whole rest is dropped instead of skipping
        // past a separator.
        query.remove_prefix(amp == std::string_view::npos ? query.size() : amp + 1);
        if (piece.empty()) continue;
        size_t equals = piece.find('=');
        std::string_view name = piece.substr(0, equals);
        std::string_view value = equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
        pairs.emplace_back(decode(name), decode(value));
    }
    return pairs;
}

}  // namespace velmorant
