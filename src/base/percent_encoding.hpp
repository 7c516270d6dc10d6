#pragma once

#include <string>
#include <string_view>

namespace velmorant {

// The byte sets that URLs percent-encode, each a superset of the C0 control
// set. Bytes from 0x80 up belong to every set, so encoding UTF-8 text byte by
// byte encodes each non-ASCII code point as its UTF-8 bytes.
enum class EncodeSet : unsigned char {
    c0_control,  // opaque paths and opaque hosts
    fragment,
    query,          // queries of non-special URLs
    special_query,  // queries of http:, file: and the other special schemes
    path,
    userinfo,
    component,
    form_urlencoded,
};

bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends `bytes` to `out`, each byte of `set` as "%XX" (upper-case hex).
void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set);
std::string percent_encode(std::string_view bytes, EncodeSet set);

// Replaces each "%XX" with the byte it names; a "%" without two hex digits
// after it stays as it is. The result may be any bytes, not only UTF-8.
std::string percent_decode(std::string_view text);

}  // namespace velmorant
