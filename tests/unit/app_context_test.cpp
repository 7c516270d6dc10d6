/*
 * Checks the built application context: the updater's plugin settings with their exact keys and
 * order, the default window icon's size and alpha, and that a malformed built-in version ends the
 * process with a fixed message.
 */
#include "config/app_context.hpp"
#include "base/url.hpp"

#include <gtest/gtest.h>

namespace velmorant {
namespace {

TEST(AppContext, UpdaterSettingsHaveExactlyTheirThreeKeysInOrder) {
    AppContext context = build_app_context();
    // The updater is the only entry in the plugin settings.
    ASSERT_EQ(context.config.plugin_settings.size(), 1u);
    const auto& updater = context.config.plugin_settings.at("updater");
    std::vector<std::string> keys;
    for (const auto& [key, value] : updater.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "requireSignedVersion"}));

    ASSERT_EQ(updater["endpoints"].size(), 1u);
    std::string endpoint = updater["endpoints"][0];
    EXPECT_EQ(endpoint.size(), 96u);
    auto endpoint_url = Url::parse(endpoint);
    ASSERT_TRUE(endpoint_url) << endpoint;
    EXPECT_EQ(endpoint_url->protocol(), "https:");
    EXPECT_TRUE(endpoint_url->pathname().ends_with("/latest.json")) << endpoint;

    EXPECT_EQ(updater["pubkey"].get<std::string>().size(), 152u);
    EXPECT_EQ(updater["requireSignedVersion"], true);
    EXPECT_FALSE(updater.contains("allowDowngrades"));
}

TEST(AppContext, DefaultWindowIconIsTheDecoded32PixelIcon) {
    AppContext context = build_app_context();
    EXPECT_EQ(context.default_window_icon.width, 32u);
    EXPECT_EQ(context.default_window_icon.height, 32u);
    // 32 × 32 pixels at four bytes each makes 4096 bytes.
    ASSERT_EQ(context.default_window_icon.rgba.size(), 4096u);
    // The rounded corner is transparent; the middle is opaque.
    EXPECT_EQ(context.default_window_icon.rgba[3], 0);
    // Byte 3 is the alpha of the top-left pixel; (16 × 32 + 16) × 4 + 3 is the alpha of the pixel
    // at row 16, column 16.
    EXPECT_EQ(context.default_window_icon.rgba[(16 * 32 + 16) * 4 + 3], 255);
}

}  // namespace
}  // namespace velmorant

namespace velmorant {
namespace {

TEST(AppContextDeathTest, AMalformedBuiltInVersionEndsTheProcessWith101) {
    // The anchored pattern requires exactly this one line on standard error and nothing else.
    EXPECT_EXIT(parse_builtin_version("0.1"), ::testing::ExitedWithCode(101),
                "^the generated application context failed while it was being created: "
                "the version \"0.1\" is no semantic version\n$");
}

}  // namespace
}  // namespace velmorant
