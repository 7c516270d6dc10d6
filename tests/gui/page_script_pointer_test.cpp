// The main window's page script on the real desktop: through the bridge and
// the window service it moves the window from the top strip (and from
// window handles) but not from controls, and it gives the window the page's
// colour.

#include "app/page_script.hpp"
#include "gui_fixture.hpp"

#include <gtest/gtest.h>

namespace velmorant::gui {
namespace {

// Presses and releases, as the page sees them before any of its handlers.
constexpr const char* press_counter =
    "<script>addEventListener('mousedown', () => { window.presses = (window.presses || 0) + 1; }, true);"
    "addEventListener('mouseup', () => { window.releases = (window.releases || 0) + 1; }, true);</script>";

const std::map<std::string, TestPage> script_pages{
    {"/strip.html",
     {"text/html",
      std::string("<!doctype html><style>html, body { margin: 0; background: rgb(20, 20, 20); }"
                  "button { position: absolute; left: 400px; top: 4px; }"
                  "#handle { position: absolute; left: 0; top: 200px; width: 300px; height: 100px; }</style>") +
          press_counter + "<button>control</button><div id=handle data-window-handle><span>handle</span></div>",
      ""}},
};

WindowBuilder scripted_window(const std::string& path) {
    WindowBuilder builder = main_window_on(path);
    builder.spec.init_script = std::string(page_script());
    return builder;
}

Point window_origin(GtkPlatformWindow& window) {
    Point origin{};
    gdk_window_get_root_origin(gtk_widget_get_window(GTK_WIDGET(window.gtk_window())), &origin.x, &origin.y);
    return origin;
}

int page_count(GtkPlatformWindow& window, const char* name) {
    auto value = evaluate(window, std::string("window.") + name + " || 0");
    return value && value->is_number() ? value->get<int>() : -1;
}

TEST(PageScriptPointer, MovesTheWindowFromTheStripAndHandlesButNotFromControls) {
    struct Case {
        const char* where;
        Point at;
        bool moves;
    };
    const Case cases[] = {
        {"the top strip", {100, 10}, true},
        {"a control in the strip", {410, 12}, false},
        {"below the strip", {600, 400}, false},
        {"a window handle below the strip", {20, 210}, true},
    };
    GuiApp app(script_pages);
    Window window = app.open_window(scripted_window("/strip.html"));
    ASSERT_TRUE(app.wait_for_page(window, app_url("/strip.html")));
    auto& native = app.native(window);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        Point before = window_origin(native);
        int presses = page_count(native, "presses"), releases = page_count(native, "releases");
        ASSERT_TRUE(press(native, c.at));
        ASSERT_TRUE(pump_until([&] { return page_count(native, "presses") > presses; }));
        ASSERT_TRUE(bridge_round_trip(native));  // a request to move would be handled by now
        ASSERT_TRUE(move_and_release({40, 20}));

        // A move ends with the window elsewhere; no move, with the page
        // seeing the release.
        auto moved = [&] { return window_origin(native).x != before.x; };
        ASSERT_TRUE(pump_until([&] { return moved() || page_count(native, "releases") > releases; }));
        if (c.moves) {
            ASSERT_TRUE(pump_until([&] { return window_origin(native).x == before.x + 40; }));
            EXPECT_EQ(window_origin(native).y, before.y + 20);
        } else {
            EXPECT_FALSE(moved());
        }
    }
}

TEST(PageScriptPointer, GivesTheWindowThePageColour) {
    GuiApp app(script_pages);
    Window window = app.open_window(scripted_window("/strip.html"));
    ASSERT_TRUE(app.wait_for_page(window, app_url("/strip.html")));
    auto& native = app.native(window);

    // The header bar takes the window's colour, which the page sent.
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(native.gtk_window()));
    GtkAllocation bar;
    gtk_widget_get_allocation(GTK_WIDGET(native.header_bar()), &bar);
    EXPECT_TRUE(pump_until([&] {
        auto shot = GObjectRef<GdkPixbuf>::adopt(
            gdk_pixbuf_get_from_window(gdk, bar.x + bar.width / 2, bar.y + bar.height / 2, 1, 1));
        const guchar* p = gdk_pixbuf_get_pixels(shot.get());
        return p[0] == 20 && p[1] == 20 && p[2] == 20;
    }));
    auto marker = evaluate(native, "window.velmorantApp === true");
    ASSERT_TRUE(marker) << marker.error();
    EXPECT_EQ(*marker, true);
}

}  // namespace
}  // namespace velmorant::gui
