#include "base/url_idna.hpp"

#include "base/url_host.hpp"

#include <unicode/uidna.h>

#include <memory>
#include <string_view>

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

struct IdnaClose {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// Browsers map hosts by UTS 46 without transitional processing, with the
// bidi and joiner rules, and without the hyphen, STD3 and DNS-length checks;
// the errors of those checks are therefore not failures here.
constexpr uint32_t ignored_errors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                    UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

const UIDNA* uts46() {
    static const std::unique_ptr<UIDNA, IdnaClose> idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* opened = uidna_openUTS46(
            UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
            &status);
        return std::unique_ptr<UIDNA, IdnaClose>(U_SUCCESS(status) ? opened : nullptr);
    }();
    return idna.get();
}

// Whether `label` starts with the Punycode prefix, in any case.
bool has_ace_prefix(std::string_view label) {
    return label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' &&
           label[3] == '-';
}

template <typename Visit>
void for_each_label(std::string_view domain, Visit visit) {
    for (size_t start = 0;;) {
        size_t dot = domain.find('.', start);
        visit(domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return;
        start = dot + 1;
    }
}

bool has_ace_label(std::string_view domain) {
    bool found = false;
    for_each_label(domain, [&found](std::string_view label) { found = found || has_ace_prefix(label); });
    return found;
}

// A label already in Punycode must stand for something: it decodes, under
// the same checks as any other label, to a non-empty text that is not all
// ASCII (else it would have been written as that text).
bool is_valid_ace_label(std::string_view label) {
    const UIDNA* idna = uts46();
    if (!idna) return false;
    std::string output(label.size() * 4 + 16, '\0');
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t length = uidna_labelToUnicodeUTF8(idna, label.data(), static_cast<int32_t>(label.size()), output.data(),
                                              static_cast<int32_t>(output.size()), &info, &status);
    if (U_FAILURE(status) || (info.errors & ~ignored_errors) != 0) return false;
    output.resize(static_cast<size_t>(length));
    return !output.empty() && !is_ascii(output);
}

std::optional<std::string> idna_to_ascii(const std::string& domain) {
    const UIDNA* idna = uts46();
    if (!idna) return std::nullopt;
    // The ASCII form can be longer than the input: measure, then convert.
    std::string output(domain.size() * 4 + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), output.data(),
                                                static_cast<int32_t>(output.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            output.resize(static_cast<size_t>(length));
            continue;
        }
        if (U_FAILURE(status) || (info.errors & ~ignored_errors) != 0) return std::nullopt;
        output.resize(static_cast<size_t>(length));
        bool valid = true;
        for_each_label(output, [&valid](std::string_view label) {
            valid = valid && (!has_ace_prefix(label) || is_valid_ace_label(label));
        });
        if (!valid) return std::nullopt;
        return output;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string domain) {
    // ASCII domains without Punycode labels skip UTS 46: mapping them would
    // only lower-case them. A label in Punycode ("xn--…") is checked as the
    // text it stands for.
    if (is_ascii(domain) && !has_ace_label(domain)) {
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
