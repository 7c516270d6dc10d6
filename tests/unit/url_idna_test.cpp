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
        {"https://\u2603/", "xn--n3h"},                  // a symbol: valid in UTS 46
        {"https://fa\u00df.de/", "xn--fa-hia.de"},       // non-transitional: ß stays
        {"https://ab--c\u00e9/", "xn--ab--c-fsa"},       // hyphens in 3rd and 4th place
        {"https://-\u00e9-/", "xn-----bja"},             // leading and trailing hyphen
        {"https://a\u200db/", nullptr},                  // a joiner without context
        {"https://\u00e0\u05d0/", nullptr},              // bidi rule broken
        {"https://EXAMPLE.\u00c9/", "example.xn--9ca"},  // mapped to lower case
        {"https://\uff21\uff22\u3002com/", "ab.com"},    // full-width letters and dot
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

// Hosts already in Punycode are checked as the text they stand for (the URL
// Standard's domain to ASCII, with UTS 46's rules for "xn--" labels); the
// Unicode data above holds no such hosts in URL form.
TEST(UrlIdna, ChecksHostsAlreadyInPunycode) {
    struct Case {
        const char* input;
        const char* host;  // nullptr: the URL does not parse
    };
    const Case cases[] = {
        {"https://xn--n3h/", "xn--n3h"},                  // a snowman, written in Punycode
        {"https://XN--N3H.Example/", "xn--n3h.example"},  // the prefix in any case
        {"https://xn--fa-hia.de/", "xn--fa-hia.de"},
        {"https://xn--/", nullptr},             // decodes to nothing
        {"https://xn--a/p", nullptr},           // decodes to a control character
        {"https://xn--ab--/", nullptr},         // decodes to plain ASCII "ab-"
        {"https://xn--ls8h=/", nullptr},        // "=" is no Punycode digit
        {"https://xn--1ug.example/", nullptr},  // a lone joiner
        {"https://xn--a-yoc/", nullptr},        // not in normalization form C
        {"https://xn--zn7c.com/", nullptr},     // decodes to a character UTS 46 disallows
        {"https://a.xn--n3h.xn--/", nullptr},   // one bad label spoils the host
        {"https://xn-n3h/", "xn-n3h"},          // one hyphen is no prefix
    };
    for (const Case& test : cases) {
        auto url = Url::parse(test.input);
        if (!test.host) {
            EXPECT_FALSE(url) << test.input << " parsed as " << url->href();
            continue;
        }
        ASSERT_TRUE(url) << test.input;
        EXPECT_EQ(url->hostname(), test.host) << test.input;
    }
}

}  // namespace
}  // namespace velmorant
