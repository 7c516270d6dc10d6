// What the runtime hands the platform of its context: the application's
// identity and page files when the app is built, and the default window icon
// for a window that brings none.

#include "config/app_context.hpp"
#include "runtime/app.hpp"
#include "runtime/window.hpp"
#include "sim/sim_platform.hpp"

#include <gtest/gtest.h>

namespace velmorant {
namespace {

// Answers 404 for every path and lists none. It is used only as an identity to compare with what
// the platform received.
class NoFiles final : public PageFiles {
public:
    PageFileResponse serve(std::string_view) const override { return {404, "text/plain", "", ""}; }
    std::vector<std::string> paths() const override { return {}; }
};

// Throws the build error instead of returning it, so tests get an App directly. With files left
// null, the context carries no page files.
App build_on(SimPlatform& platform, std::shared_ptr<const PageFiles> files = nullptr) {
    AppContext context = build_app_context();
    context.page_files = std::move(files);
    auto app = AppBuilder().build(platform, std::move(context));
    if (!app) throw std::runtime_error(app.error());
    return std::move(*app);
}

TEST(PlatformRegistration, TheAppIsRegisteredOnceWithItsIdentifierAndFiles) {
    SimPlatform platform;
    auto files = std::make_shared<NoFiles>();
    App app = build_on(platform, files);
    EXPECT_EQ(platform.app_registrations, 1);
    EXPECT_EQ(platform.app_identifier, "app.velmorant.desktop");
    EXPECT_EQ(platform.page_files, files);
}

TEST(PlatformRegistration, AWindowWithoutAnIconGetsTheDefaultOne) {
    SimPlatform platform;
    App app = build_on(platform);
    const Icon& fallback = app.handle().context().default_window_icon;
    // Static, so the pointer stored in the window spec stays valid.
    static const uint8_t own_icon[4] = {1, 2, 3, 4};

    WindowBuilder plain;
    plain.spec.label = "plain";
    WindowBuilder own;
    own.spec.label = "own";
    own.spec.icon_rgba = own_icon;
    own.spec.icon_width = own.spec.icon_height = 1;
    ASSERT_TRUE(build_window(app.handle(), plain));
    ASSERT_TRUE(build_window(app.handle(), own));

    const WindowSpec& given = platform.window("plain")->spec;
    // Equal data pointers show the default icon's pixels are passed on without a copy: 32 × 32
    // RGBA is 4096 bytes.
    EXPECT_EQ(given.icon_rgba.data(), fallback.rgba.data());
    EXPECT_EQ(given.icon_rgba.size(), size_t{32} * 32 * 4);
    EXPECT_EQ(given.icon_width, 32u);
    EXPECT_EQ(given.icon_height, 32u);
    // The window's own pixels arrive at the same address, so they are not replaced or copied
    // either.
    EXPECT_EQ(platform.window("own")->spec.icon_rgba.data(), own_icon);
}

}  // namespace
}  // namespace velmorant
