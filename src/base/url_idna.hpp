#pragma once

#include <optional>
#include <string>

namespace velmorant {

// The ASCII form of a domain (UTF-8 text) as browsers compute it: an ASCII
// domain is lower-cased, any other goes through
// non-transitional UTS 46 mapping, its checks and Punycode (through ICU).
// None when the domain cannot be converted, comes out empty or holds a
// character that is not allowed in a domain.
std::optional<std::string> domain_to_ascii(std::string domain);

}  // namespace velmorant
