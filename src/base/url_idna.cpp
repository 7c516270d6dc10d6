#include "base/url_idna.hpp"

#include "base/url_host.hpp"

#include <idn2.h>

#include <memory>

namespace velmorant {
namespace {

bool is_ascii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

void lowercase_ascii(std::string& text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
}

struct Idn2Free {
    void operator()(char* text) const { idn2_free(text); }
};

std::optional<std::string> idna_to_ascii(const std::string& domain) {
    char* raw = nullptr;
    int status = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(domain.c_str()), reinterpret_cast<uint8_t**>(&raw),
                                IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    std::unique_ptr<char, Idn2Free> owned(raw);
    if (status != IDN2_OK) return std::nullopt;
    return std::string(owned.get());
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string domain) {
    // ASCII domains skip IDNA: mapping them would only lower-case them, and
    // labels that merely look like Punycode ("xn--…") are kept as written.
    if (is_ascii(domain)) {
        lowercase_ascii(domain);
    } else {
        auto converted = idna_to_ascii(domain);
        if (!converted) return std::nullopt;
        domain = std::move(*converted);
    }
    if (domain.empty()) return std::nullopt;
    for (char c : domain) {
        if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) return std::nullopt;
    }
    return domain;
}

}  // namespace velmorant
