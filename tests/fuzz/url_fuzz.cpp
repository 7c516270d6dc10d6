// Random inputs for Url::parse. Built as a libFuzzer target with clang; with
// other compilers url_fuzz_driver.cpp supplies a main() that mutates URL
// fragments itself. Both take -max_total_time=SECONDS and -runs=COUNT.
//
// Besides "no crash", each input checks what the rest of the program relies
// on: href parses back to itself, the getters agree with href, resolving
// against any URL gives a URL that parses back too, and the query setters
// keep href parseable.
#include "base/url.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace velmorant {
namespace {

[[noreturn]] void violated(const char* what, std::string_view input, std::string_view detail) {
    std::fprintf(stderr, "url_fuzz: %s\n  input:", what);
    for (char c : input) std::fprintf(stderr, " %02x", static_cast<unsigned char>(c));
    std::fprintf(stderr, "\n  detail: %.*s\n", static_cast<int>(detail.size()), detail.data());
    std::abort();
}

void check_round_trip(const Url& url, std::string_view input) {
    auto again = Url::parse(url.href());
    if (!again) violated("href does not parse again", input, url.href());
    if (again->href() != url.href()) violated("href changes when parsed again", input, url.href());
}

void check_getters(const Url& url, std::string_view input) {
    std::string_view href = url.href();
    bool consistent = href.starts_with(url.protocol()) && url.protocol().ends_with(':') && href.ends_with(url.hash()) &&
                      url.host().starts_with(url.hostname()) &&
                      (url.port().empty() || url.host().ends_with(url.port())) &&
                      url.search() == (url.query() && !url.query()->empty() ? "?" + *url.query() : "") &&
                      url.hash() == (url.fragment() && !url.fragment()->empty() ? "#" + *url.fragment() : "") &&
                      url.port_number().has_value() == !url.port().empty();
    if (!consistent) violated("getters disagree with href", input, href);
    std::string origin = url.origin();
    if (origin != "null" && !origin.starts_with(url.protocol()) && url.scheme() != "blob") {
        violated("origin has another scheme", input, origin);
    }
}

void check_setters(Url url, std::string_view input) {
    url.set_query(input);
    check_round_trip(url, input);
    url.clear_query();
    url.clear_fragment();
    if (url.query() || url.fragment()) violated("cleared query or fragment remains", input, url.href());
    check_round_trip(url, input);
}

constexpr const char* bases[] = {"http://user:pw@example.com:8080/a/b/c?q#f",
                                 "file:///C:/dir/file",
                                 "foo://host/a/b",
                                 "web+x:/p/q",
                                 "data:text/plain,x",
                                 "https://[::1]/"};
constexpr const char* references[] = {"..", "?q", "#f", "//h/", "x/../y", "C|/z", "/", "\\\\h\\p", ""};

void check_input(std::string_view input) {
    if (auto url = Url::parse(input)) {
        check_round_trip(*url, input);
        check_getters(*url, input);
        check_setters(*url, input);
        // The input as a base for a few references.
        for (const char* reference : references) {
            if (auto resolved = url->resolve(reference)) check_round_trip(*resolved, input);
        }
    }
    // The input as a reference against bases of each kind.
    for (const char* base_text : bases) {
        auto base = Url::parse(base_text);
        if (!base) violated("a fixed base does not parse", input, base_text);
        if (auto resolved = base->resolve(input)) {
            check_round_trip(*resolved, input);
            check_getters(*resolved, input);
        }
    }
}

}  // namespace
}  // namespace velmorant

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    velmorant::check_input(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
