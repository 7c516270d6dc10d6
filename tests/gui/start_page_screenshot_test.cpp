// The embedded start page, as the app scheme serves it from the packed files
// under its content policy: the starting state, and the failed state with
// the reason shown as text. Like the main window, the window is built hidden
// and shown before its page has loaded.

#include "gui_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace velmorant::gui {
namespace {

WindowBuilder start_window(const std::string& url) {
    WindowBuilder builder = main_window_on(url);
    builder.spec.visible = false;
    return builder;
}

// What the window shows, saved for a person to look at, as a set of colours.
std::set<uint32_t> colours_shown(GtkPlatformWindow& window, const char* file) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window.gtk_window()));
    auto shot = GObjectRef<GdkPixbuf>::adopt(
        gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk)));
    if (!shot) return {};
    gdk_pixbuf_save(shot.get(), file, "png", nullptr, nullptr);
    std::set<uint32_t> colours;
    const guchar* pixels = gdk_pixbuf_get_pixels(shot.get());
    int channels = gdk_pixbuf_get_n_channels(shot.get());
    int stride = gdk_pixbuf_get_rowstride(shot.get());
    for (int y = 0; y < gdk_pixbuf_get_height(shot.get()); ++y) {
        for (int x = 0; x < gdk_pixbuf_get_width(shot.get()); ++x) {
            const guchar* p = pixels + y * stride + x * channels;
            colours.insert(uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]);
        }
    }
    return colours;
}

TEST(StartPageScreenshot, ShowsTheLogoWhileStarting) {
    GuiApp app;
    Window window = app.open_window(start_window("/index.html"));
    window.show();
    ASSERT_TRUE(app.wait_for_page(window, app_url("/index.html")));
    auto& native = app.native(window);

    auto state = evaluate(native,
                          "[starting.hidden, failed.hidden, document.querySelector('.mark').complete && "
                          "document.querySelector('.mark').naturalWidth > 0]");
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(*state, nlohmann::json::parse("[false, true, true]"));
    // The logo's blues and its glow make hundreds of colours; a blank window
    // shows a few (its frame and buttons).
    EXPECT_TRUE(pump_until([&] { return colours_shown(native, "start-page.png").size() > 200; }));
}

TEST(StartPageScreenshot, ShowsTheReasonAsTextWhenItFailed) {
    GuiApp app;
    const std::string reason = "<b>backend</b> & <script>alert(1)</script> ended";
    GCharPtr escaped(g_uri_escape_string(reason.c_str(), nullptr, FALSE));
    std::string url = app_url("/index.html?error=") + escaped.get();
    Window window = app.open_window(start_window(url));
    window.show();
    ASSERT_TRUE(app.wait_for_page(window, url));
    auto& native = app.native(window);

    auto state = evaluate(native, "[starting.hidden, failed.hidden, why.textContent, why.children.length]");
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(*state, (nlohmann::json{true, false, reason, 0}));
    // The "Try again" button in the light accent colour #0071e3.
    auto accent = [](uint32_t colour) {
        int r = static_cast<int>(colour >> 16), g = static_cast<int>((colour >> 8) & 0xff),
            b = static_cast<int>(colour & 0xff);
        return r <= 4 && std::abs(g - 0x71) <= 4 && std::abs(b - 0xe3) <= 4;
    };
    EXPECT_TRUE(pump_until([&] { return std::ranges::any_of(colours_shown(native, "failure-page.png"), accent); }));
}

}  // namespace
}  // namespace velmorant::gui
