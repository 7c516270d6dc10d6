// The new-mail pop-down on the real desktop: a popup window at the top
// centre of the screen that draws the card, takes a real click on it and
// goes away.

#include "gui_fixture.hpp"
#include "notch/notch_panel.hpp"
#include "notch/notch_shell.hpp"

#include <gtest/gtest.h>

namespace velmorant::gui {
namespace {

std::vector<uint64_t> opened_mail;

void record_open(const AppHandle&, std::string_view, uint64_t id, std::string_view) { opened_mail.push_back(id); }

// Real input through the X server (XTEST), as a user's.
bool xdotool(const std::string& arguments) {
    std::string command = "xdotool " + arguments;
    int status = 0;
    return g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, nullptr) && status == 0;
}

// How many pixels of the window are bright, and how many dark.
std::pair<int, int> bright_and_dark(GdkWindow* window) {
    auto shot = GObjectRef<GdkPixbuf>::adopt(
        gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window), gdk_window_get_height(window)));
    if (!shot) return {0, 0};
    const guchar* pixels = gdk_pixbuf_get_pixels(shot.get());
    int channels = gdk_pixbuf_get_n_channels(shot.get());
    int stride = gdk_pixbuf_get_rowstride(shot.get());
    int bright = 0;
    int dark = 0;
    for (int y = 0; y < gdk_pixbuf_get_height(shot.get()); ++y) {
        for (int x = 0; x < gdk_pixbuf_get_width(shot.get()); ++x) {
            const guchar* p = pixels + y * stride + x * channels;
            int level = p[0] + p[1] + p[2];
            bright += level > 600;
            dark += level < 30;
        }
    }
    return {bright, dark};
}

TEST(Notch, APlacedPopDownAppearsAtTheTopCentreAndGoesAwayOnAClick) {
    GuiApp app([](AppBuilder& builder, AppContext&) {
        builder.manage(std::make_shared<NotchShell>(NotchShell{.open_in_main_window = record_open}));
    });
    opened_mail.clear();
    GtkPanel& panel = platform().panel();
    News news{.project = std::nullopt, .message = 42, .title = "Quarterly report", .icon = "QR", .colour = "#336699", .line = "From Ann",
              .from = "", .about = "", .count = 1, .open = "Open"};
    app.handle().post_to_main([handle = app.handle(), news] { show_news_on_main_thread(handle, news); });
    ASSERT_TRUE(pump_until([&] { return panel.window() && gtk_widget_get_mapped(panel.window()); }));
    ASSERT_TRUE(pump_until([] { return notch_cell().state->phase == NotchPhase::Open; }, 5s));

    GdkWindow* gdk = gtk_widget_get_window(panel.window());
    GdkMonitor* monitor = gdk_display_get_primary_monitor(gdk_display_get_default());
    if (!monitor) monitor = gdk_display_get_monitor(gdk_display_get_default(), 0);
    GdkRectangle screen;
    gdk_monitor_get_geometry(monitor, &screen);
    int x = 0;
    int y = 0;
    gdk_window_get_origin(gdk, &x, &y);
    EXPECT_EQ(y, screen.y);
    EXPECT_EQ(x + gdk_window_get_width(gdk) / 2, screen.x + screen.width / 2);

    // Let the card finish growing, then look at it.
    pump_until([] { return false; }, 600ms);
    auto [bright, dark] = bright_and_dark(gdk);
    EXPECT_GT(bright, 20) << "the texts";
    EXPECT_GT(dark, 1000) << "the card";

    // Rest the pointer on the card until it takes clicks, then click.
    const Rect card = notch_cell().state->geometry.open_rect;
    int click_x = x + static_cast<int>(card.x + card.width / 2);
    int click_y = y + gdk_window_get_height(gdk) - static_cast<int>(card.y + card.height / 2);
    ASSERT_TRUE(xdotool("mousemove --sync " + std::to_string(click_x) + " " + std::to_string(click_y)));
    ASSERT_TRUE(pump_until([] { return notch_cell().state->hovered; }, 5s));
    pump_until([] { return false; }, 100ms);
    ASSERT_TRUE(xdotool("click 1"));

    EXPECT_TRUE(pump_until([&] { return !gtk_widget_get_mapped(panel.window()); }, 5s));
    EXPECT_EQ(opened_mail, std::vector<uint64_t>{42});
    discard_notch();
}

}  // namespace
}  // namespace velmorant::gui
