#include "base/percent_encoding.hpp"
#include "base/url.hpp"
#include "url_expectations.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <string>

namespace velmorant {
namespace {

// Cases where libidn2 validates a non-ASCII domain differently from the URL
// rules (non-transitional UTS 46, hyphen checks and STD3 rules off). Each is a
// host outside ASCII once percent-decoded; every ASCII host must pass.
struct IdnaDifference {
    const char* input;
    const char* reason;
};
constexpr const char* snowman_reason =
    "U+2603 SNOWMAN is valid in UTS 46 but DISALLOWED in IDNA2008, whose code point "
    "table libidn2 applies to every non-ASCII label";
constexpr IdnaDifference idna_differences[] = {
    {"ftp://%e2%98%83", snowman_reason},
    {"https://%e2%98%83", snowman_reason},
};

std::optional<Url> parse_case(const nlohmann::json& test) {
    if (test.at("base").is_null()) return Url::parse(test.at("input").get<std::string>());
    auto base = Url::parse(test.at("base").get<std::string>());
    // A base that does not parse makes the case a failure.
    if (!base) return std::nullopt;
    return Url::parse(test.at("input").get<std::string>(), &*base);
}

bool has_non_ascii_after_decoding(std::string_view input) {
    for (char c : percent_decode(input)) {
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    }
    return false;
}

const IdnaDifference* known_difference(const std::string& input) {
    for (const IdnaDifference& difference : idna_differences) {
        if (input == difference.input) return &difference;
    }
    return nullptr;
}

TEST(UrlConformance, KnownDifferencesAreAllNonAsciiHosts) {
    for (const IdnaDifference& difference : idna_differences) {
        EXPECT_TRUE(has_non_ascii_after_decoding(difference.input)) << difference.input;
    }
}

TEST(UrlConformance, PassesTheWebPlatformData) {
    std::ifstream file(VELMORANT_TESTDATA "/wpt-url/urltestdata.json");
    ASSERT_TRUE(file) << "no conformance data under " VELMORANT_TESTDATA;
    nlohmann::json cases = nlohmann::json::parse(file);
    int passed = 0, failed = 0;
    for (const nlohmann::json& test : cases) {
        if (!test.is_object()) continue;  // strings are comments
        const std::string input = test.at("input").get<std::string>();
        std::string differences = url_differences(parse_case(test), test);
        if (differences.empty()) {
            ++passed;
            EXPECT_EQ(known_difference(input), nullptr) << "listed as a libidn2 difference but passes: " << input;
            continue;
        }
        ++failed;
        if (const IdnaDifference* known = known_difference(input)) {
            std::printf("known libidn2 difference: %s (%s)\n", input.c_str(), known->reason);
            continue;
        }
        ADD_FAILURE() << "input: " << input << "\nbase: " << test.at("base").dump() << "\n" << differences;
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    EXPECT_EQ(passed + failed, 891);
}

}  // namespace
}  // namespace velmorant
