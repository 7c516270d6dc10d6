#include "base/url.hpp"
#include "config/app_context.hpp"

#include <gtest/gtest.h>

namespace velmorant {
namespace {

TEST(AppContext, CarriesTheBuiltInValues) {
    AppContext context = build_app_context();
    const AppConfig& config = context.config;
    EXPECT_EQ(config.display_name, "Velmorant");
    EXPECT_EQ(config.version, "0.1.23");
    EXPECT_EQ(config.identifier, "app.velmorant.desktop");
    EXPECT_TRUE(config.declared_windows.empty());
    EXPECT_EQ(config.content_policy, "default-src 'self'");
    EXPECT_EQ(config.page_folder, "./shell");
    EXPECT_EQ(config.bundle_icons,
              (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                        "icons/icon.icns", "icons/icon.ico"}));
    EXPECT_EQ(config.companion_executables, std::vector<std::string>{"build.nosync/binaries/velmorant-backend"});

    const AppPackageInfo& info = context.package_info;
    EXPECT_EQ(info.name, "Velmorant");
    EXPECT_EQ(info.version.to_string(), "0.1.23");
    EXPECT_EQ(info.version.major, 0u);
    EXPECT_EQ(info.version.minor, 1u);
    EXPECT_EQ(info.version.patch, 23u);
    EXPECT_TRUE(info.version.pre.empty() && info.version.build.empty());
    EXPECT_EQ(info.authors, "");
    EXPECT_EQ(info.description, "Velmorant as an app: a window around the bundled backend");
    EXPECT_EQ(info.module_name, "velmorant");
}

TEST(AppContext, UpdaterSettingsHaveExactlyTheirThreeKeysInOrder) {
    AppContext context = build_app_context();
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
    ASSERT_EQ(context.default_window_icon.rgba.size(), 4096u);
    // The rounded corner is transparent; the middle is opaque.
    EXPECT_EQ(context.default_window_icon.rgba[3], 0);
    EXPECT_EQ(context.default_window_icon.rgba[(16 * 32 + 16) * 4 + 3], 255);
}

}  // namespace
}  // namespace velmorant

namespace velmorant {
namespace {

TEST(AppContextDeathTest, AMalformedBuiltInVersionEndsTheProcessWith101) {
    EXPECT_EXIT(parse_builtin_version("0.1"), ::testing::ExitedWithCode(101),
                "^the generated application context failed while it was being created: "
                "the version \"0.1\" is no semantic version\n$");
}

}  // namespace
}  // namespace velmorant
