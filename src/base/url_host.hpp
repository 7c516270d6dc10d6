#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmorant {

// Parses the host of a URL and returns its serialization: "[…]" for IPv6,
// dotted decimal for IPv4, the ASCII form of a domain, or, for schemes that
// are not special, an opaque host kept as written (C0 controls and non-ASCII
// percent-encoded). None when the host is not valid.
std::optional<std::string> parse_url_host(std::string_view input, bool special_scheme);

bool is_forbidden_host_byte(unsigned char c);
bool is_forbidden_domain_byte(unsigned char c);

}  // namespace velmorant
