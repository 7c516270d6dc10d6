/*
 * Checks SemVer against the semantic versioning rules: which texts parse, that a parsed version
 * prints back exactly as written, and that ordering follows its precedence.
 */
#include "base/semver.hpp"

#include <gtest/gtest.h>

namespace velmorant {
namespace {

TEST(SemVer, ParsesAndPrintsCanonically) {
    // Rejected texts include leading zeros in numeric parts, a wrong number of parts, a v prefix,
    // an empty or zero-led numeric prerelease identifier, empty build metadata, non-ASCII
    // characters and a major number too large to hold.
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"0.1.23", true},
        {"1.0.0-alpha.1", true},
        {"1.0.0+20130313144700", true},
        {"1.0.0-beta+exp.sha.5114f85", true},
        {"1.0.0-x-y-z.--", true},
        {"01.1.1", false},
        {"1.01.1", false},
        {"1.1", false},
        {"1.1.1.1", false},
        {"v1.2.3", false},
        {"1.2.3-", false},
        {"1.2.3-01", false},
        {"1.2.3-a..b", false},
        {"1.2.3+", false},
        {"1.2.3-é", false},
        {"", false},
        {"1.2.-3", false},
        {"99999999999999999999.0.0", false},
    };
    for (const Case& c : cases) {
        auto version = SemVer::parse(c.text);
        EXPECT_EQ(version.has_value(), c.valid) << c.text;
        if (version) {
            // Every accepted text must print back unchanged, build metadata included.
            EXPECT_EQ(version->to_string(), c.text);
        }
    }
}

TEST(SemVer, PrecedenceFollowsTheStandard) {
    // Each entry ranks below the next (the standard's own example chain).
    const char* chain[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                           "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                           "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                           "1.1.0",       "2.0.0",         "10.0.0"};
    for (size_t i = 0; i + 1 < std::size(chain); ++i) {
        auto lower = *SemVer::parse(chain[i]);
        auto higher = *SemVer::parse(chain[i + 1]);
        EXPECT_LT(lower, higher) << chain[i] << " < " << chain[i + 1];
        EXPECT_GT(higher, lower);
    }
    // Build metadata is ignored in comparison, so versions that differ only after + compare equal.
    EXPECT_EQ(*SemVer::parse("1.0.0+a"), *SemVer::parse("1.0.0+b"));
}

}  // namespace
}  // namespace velmorant
