/*
 * Runs every object case of the web platform's URL test data through Url::parse and compares the
 * result with the case's expected fields using url_differences. Each case that disagrees becomes
 * its own test failure, and the totals are printed at the end.
 */
#include "base/url.hpp"
#include "url_expectations.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <string>

namespace velmorant {
namespace {

std::optional<Url> parse_case(const nlohmann::json& test) {
    // A null base means the input must parse on its own. Otherwise the base is parsed first and
    // passed to the input's parse by pointer.
    if (test.at("base").is_null()) return Url::parse(test.at("input").get<std::string>());
    auto base = Url::parse(test.at("base").get<std::string>());
    // A base that does not parse makes the case a failure.
    if (!base) return std::nullopt;
    return Url::parse(test.at("input").get<std::string>(), &*base);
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
            continue;
        }
        ++failed;
        ADD_FAILURE() << "input: " << input << "\nbase: " << test.at("base").dump() << "\n" << differences;
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    // Fixes the number of object cases, so a data file that gains or loses cases fails here even
    // when every case passes.
    EXPECT_EQ(passed + failed, 891);
}

}  // namespace
}  // namespace velmorant
