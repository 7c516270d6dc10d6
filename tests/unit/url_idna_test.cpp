// Internationalized hosts: Unicode's UTS 46 conformance cases, read with the
// URL rules' flags (see tests/tools/idna_test_json.py), through the whole
// host parser.

#include "base/url.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>

namespace velmorant {
namespace {

TEST(UrlIdna, MapsHostsAsTheUnicodeConformanceDataSays) {
    std::ifstream file(VELMORANT_TESTDATA "/idna/IdnaTestV2.json");
    ASSERT_TRUE(file) << "no IDNA data under " VELMORANT_TESTDATA;
    nlohmann::json cases = nlohmann::json::parse(file);
    ASSERT_FALSE(cases.empty());
    for (const nlohmann::json& test : cases) {
        const std::string input = test.at("input").get<std::string>();
        auto url = Url::parse("https://" + input + "/x");
        if (test.at("output").is_null()) {
            EXPECT_FALSE(url) << "input: " << input << "\nparsed as " << url->href();
            continue;
        }
        const std::string output = test.at("output").get<std::string>();
        if (!url) {
            ADD_FAILURE() << "input: " << input << "\nfailed, expected " << output;
            continue;
        }
        EXPECT_EQ(url->hostname(), output) << "input: " << input;
    }
}

// Hosts the old IDNA2008 library got wrong, each with the engine's answer.
TEST(UrlIdna, AgreesWithBrowsersWhereIdna2008Differs) {
    struct Case {
        const char* input;
        const char* host;  // nullptr: the URL does not parse
    };
    const Case cases[] = {
        {"https://\u2603/", "xn--n3h"},                       // a symbol: valid in UTS 46
        {"https://fa\u00df.de/", "xn--fa-hia.de"},            // non-transitional: ß stays
        {"https://ab--c\u00e9/", "xn--ab--c-fsa"},            // hyphens in 3rd and 4th place
        {"https://-\u00e9-/", "xn-----bja"},                  // leading and trailing hyphen
        {"https://a\u200db/", nullptr},                       // a joiner without context
        {"https://\u00e0\u05d0/", nullptr},                   // bidi rule broken
        {"https://EXAMPLE.\u00c9/", "example.xn--9ca"},       // mapped to lower case
        {"https://\uff21\uff22\u3002com/", "ab.com"},         // full-width letters and dot
    };
    for (const Case& test : cases) {
        auto url = Url::parse(test.input);
        if (!test.host) {
            EXPECT_FALSE(url) << test.input;
            continue;
        }
        ASSERT_TRUE(url) << test.input;
        EXPECT_EQ(url->hostname(), test.host) << test.input;
    }
}

}  // namespace
}  // namespace velmorant
