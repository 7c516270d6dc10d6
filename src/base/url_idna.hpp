#pragma once

#include <optional>
#include <string>

namespace velmorant {

// The ASCII form of a domain (UTF-8 text) as the URL Standard computes it:
// an ASCII domain without Punycode labels is lower-cased, any other goes
// through non-transitional UTS 46 mapping, its checks and Punycode (through
// ICU); a label in Punycode ("xn--…") must decode, under the same checks, to
// a text that is neither empty nor all ASCII.
// None when the domain cannot be converted, comes out empty or holds a
// character that is not allowed in a domain.
std::optional<std::string> domain_to_ascii(std::string domain);

}  // namespace velmorant
