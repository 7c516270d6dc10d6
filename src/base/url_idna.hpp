#pragma once

#include <optional>
#include <string>

namespace velmorant {

// The ASCII form of a domain (UTF-8 text): an ASCII domain is lower-cased,
// any other goes through IDNA mapping and Punycode (non-transitional UTS 46,
// through libidn2). None when the domain cannot be converted, comes out empty
// or holds a character that is not allowed in a domain.
std::optional<std::string> domain_to_ascii(std::string domain);

}  // namespace velmorant
