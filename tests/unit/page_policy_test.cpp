/*
 * Checks page_with_policy, which puts a Content-Security-Policy meta element right after a page's
 * opening doctype and escapes the policy into its content attribute. A page is refused unless it
 * opens with a doctype, after an optional byte order mark and whitespace. Policies with directives
 * only a header carries are refused too.
 */
#include "desktop/page_policy.hpp"

#include <gtest/gtest.h>

namespace velmorant {
namespace {

constexpr const char* meta = R"(<meta http-equiv="Content-Security-Policy" content="default-src 'self'">)";

TEST(PagePolicy, GoesRightAfterTheDoctype) {
    struct Case {
        std::string html, expected;
    } cases[] = {
        {"<!doctype html><p>hi", std::string("<!doctype html>") + meta + "<p>hi"},
        {"<!DOCTYPE html>\n<html><head>", std::string("<!DOCTYPE html>") + meta + "\n<html><head>"},
        {"\xEF\xBB\xBF \n<!doctype html><p>", std::string("\xEF\xBB\xBF \n<!doctype html>") + meta + "<p>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(page_with_policy(c.html, "default-src 'self'"), c.expected) << c.html;
    }
}

// Placed anywhere else, the element would put the page in quirks mode or
// come after what it should govern.
TEST(PagePolicy, RefusesPagesThatDoNotOpenWithADoctype) {
    for (const char* html : {"<p>no doctype", "<!-- note --><!doctype html><p>", "", "<!doctype html"}) {
        EXPECT_EQ(page_with_policy(html, "default-src 'self'"), std::nullopt) << html;
    }
}

// These directives are caught whatever their case, with surrounding spaces, and wherever they sit
// in the list.
TEST(PagePolicy, RefusesDirectivesOnlyAHeaderCarries) {
    for (const char* policy : {"default-src 'self'; frame-ancestors 'none'", " Sandbox", "report-uri /r;",
                               "default-src 'self';report-to group"}) {
        EXPECT_EQ(page_with_policy("<!doctype html>", policy), std::nullopt) << policy;
    }
}

TEST(PagePolicy, LeavesAPageWithoutPolicyAsItIsAndEscapesTheValue) {
    // An empty policy returns the page untouched, even with no doctype. Quotes and ampersands in
    // the value become &quot; and &amp;.
    EXPECT_EQ(page_with_policy("<p>as it is", ""), "<p>as it is");
    EXPECT_EQ(page_with_policy("<!doctype html>", R"(img-src "a"&b)"),
              R"(<!doctype html><meta http-equiv="Content-Security-Policy" content="img-src &quot;a&quot;&amp;b">)");
}

}  // namespace
}  // namespace velmorant
