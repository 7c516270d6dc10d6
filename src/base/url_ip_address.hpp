#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmorant {

using Ipv6Address = std::array<uint16_t, 8>;

// Whether a domain's last label (ignoring one trailing dot) is a number, which
// makes the whole host an IPv4 address or a failure, never a domain.
bool ends_in_number(std::string_view domain);

// Dotted IPv4 in every form URLs allow: one to four parts, each decimal, octal
// ("0" prefix) or hex ("0x"), the last part filling the remaining bytes.
std::optional<uint32_t> parse_ipv4(std::string_view text);
std::string serialize_ipv4(uint32_t address);

// An IPv6 address without its brackets: "::" compression, an embedded dotted
// IPv4 tail. Serialization is the canonical text without brackets.
std::optional<Ipv6Address> parse_ipv6(std::string_view text);
std::string serialize_ipv6(const Ipv6Address& address);

}  // namespace velmorant
