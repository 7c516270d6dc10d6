// The shell's scripts take the values it passes as JSON literals: whatever a
// value holds, the page gets that value.

#include "runtime/page_scripts.hpp"

#include <gtest/gtest.h>

namespace velmorant {
namespace {

// The arguments of a script made by script_call, read back as JSON.
nlohmann::json arguments_of(const std::string& script) {
    size_t begin = script.rfind("\n)(");
    EXPECT_NE(begin, std::string::npos) << script;
    EXPECT_TRUE(script.ends_with(");")) << script;
    std::string list = script.substr(begin + 3, script.size() - begin - 5);
    return nlohmann::json::parse("[" + list + "]");
}

TEST(PageScripts, ValuesReachThePageAsTheyAre) {
    const std::string hostile[] = {
        R"(mailto:"john\doe"@example.com)",         "it's", "</script><script>alert(1)</script>", "line\nbreak\u2028",
        "'); location = 'https://example.com'; ('", "",
    };
    for (const std::string& value : hostile) {
        SCOPED_TRACE(value);
        EXPECT_EQ(arguments_of(page_event_script("velmorant-mailto", value)),
                  nlohmann::json::array({"velmorant-mailto", value}));
        EXPECT_EQ(arguments_of(open_in_page_script("velmorant-open-mail", value, value)),
                  nlohmann::json::array({"velmorant-open-mail", value, value}));
    }
    EXPECT_EQ(arguments_of(page_event_script("velmorant-open-settings")),
              nlohmann::json::array({"velmorant-open-settings", nullptr}));
}

TEST(PageScripts, TextThatIsNotUtf8IsReplacedNotPassedOn) {
    std::string broken = "a\xff\"b";
    nlohmann::json got = arguments_of(script_call("(x) => x", {broken}));
    EXPECT_EQ(got, nlohmann::json::array({"a\xEF\xBF\xBD\"b"}));
}

}  // namespace
}  // namespace velmorant
