#include "base/url_host.hpp"

#include "base/percent_encoding.hpp"
#include "base/url_idna.hpp"
#include "base/url_ip_address.hpp"
#include "base/utf8.hpp"

namespace velmorant {
namespace {

std::optional<std::string> parse_ipv6_host(std::string_view input) {
    if (!input.ends_with(']')) return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return '[' + serialize_ipv6(*address) + ']';
}

std::optional<std::string> parse_opaque_host(std::string_view input) {
    for (char c : input) {
        if (is_forbidden_host_byte(static_cast<unsigned char>(c))) return std::nullopt;
    }
    return percent_encode(input, EncodeSet::c0_control);
}

std::optional<std::string> parse_domain_host(std::string_view input) {
    // Percent-encoded bytes count as what they encode, so "%41" is "a" and
    // "%2F" a forbidden "/"; the bytes must then read as UTF-8 text.
    std::string decoded = input.find('%') == std::string_view::npos ? std::string(input) : percent_decode(input);
    if (!is_valid_utf8(decoded)) decoded = lossy_utf8(decoded);
    auto domain = domain_to_ascii(std::move(decoded));
    if (!domain) return std::nullopt;
    if (!ends_in_number(*domain)) return domain;
    auto address = parse_ipv4(*domain);
    if (!address) return std::nullopt;
    return serialize_ipv4(*address);
}

}  // namespace

std::optional<std::string> parse_url_host(std::string_view input, bool special_scheme) {
    if (input.starts_with('[')) return parse_ipv6_host(input);
    if (!special_scheme) return parse_opaque_host(input);
    return parse_domain_host(input);
}

// Characters that would change how the rest of a URL is read if they appeared
// in a host.
bool is_forbidden_host_byte(unsigned char c) {
    switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
    }
}

// Domains are stricter still: no controls at all, and no "%", so that a
// domain's text never decodes to something else a second time.
bool is_forbidden_domain_byte(unsigned char c) {
    return c < 0x20 || c == '%' || c == 0x7F || is_forbidden_host_byte(c);
}

}  // namespace velmorant
