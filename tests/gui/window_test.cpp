// The native window on a real X server: what it shows, its header bar, its
// colours, the desktop's theme, full screen, close requests, focus, drops and
// its caches. (Moving with the pointer: page_script_test.)

#include "gtk/gtk_menu_actions.hpp"
#include "gtk/gtk_menus.hpp"
#include "gui_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace velmorant::gui {
namespace {

const std::map<std::string, TestPage> window_pages{
    {"/blue.html",
     {"text/html",
      "<!doctype html><style>html { background: rgb(20, 120, 200); }</style>"
      "<h1 style='color: white; margin: 120px'>Velmorant</h1>",
      ""}},
};

struct Pixel {
    int r, g, b;
    friend bool operator==(const Pixel&, const Pixel&) = default;
};

// What the X server shows of the window.
struct Screenshot {
    GObjectRef<GdkPixbuf> pixels;

    int width() const { return gdk_pixbuf_get_width(pixels.get()); }
    int height() const { return gdk_pixbuf_get_height(pixels.get()); }
    Pixel at(int x, int y) const {
        const guchar* row = gdk_pixbuf_get_pixels(pixels.get()) + y * gdk_pixbuf_get_rowstride(pixels.get());
        const guchar* p = row + x * gdk_pixbuf_get_n_channels(pixels.get());
        return {p[0], p[1], p[2]};
    }
};

Screenshot screenshot(GtkPlatformWindow& window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window.gtk_window()));
    return {GObjectRef<GdkPixbuf>::adopt(
        gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk)))};
}

// What the screen shows where the window is, windows above it included.
Screenshot screen_shot(GtkPlatformWindow& window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window.gtk_window()));
    int x = 0, y = 0;
    gdk_window_get_origin(gdk, &x, &y);
    return {GObjectRef<GdkPixbuf>::adopt(gdk_pixbuf_get_from_window(
        gdk_get_default_root_window(), x, y, gdk_window_get_width(gdk), gdk_window_get_height(gdk)))};
}

// Where the web view sits in the window.
GdkRectangle web_view_area(GtkPlatformWindow& window) {
    GtkAllocation area;
    gtk_widget_get_allocation(GTK_WIDGET(window.web_view()), &area);
    return area;
}

// A text property of the window as the window manager and task lists read it.
std::string x_property(GtkPlatformWindow& window, const char* name) {
    GdkAtom type = nullptr;
    int format = 0, length = 0;
    guchar* data = nullptr;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window.gtk_window()));
    if (!gdk_property_get(gdk, gdk_atom_intern(name, FALSE), GDK_NONE, 0, 1024, FALSE, &type, &format, &length,
                          &data)) {
        return {};
    }
    std::string text(reinterpret_cast<char*>(data), static_cast<size_t>(length));
    g_free(data);
    return text;
}

bool close_to(Pixel a, Pixel b) {
    return std::abs(a.r - b.r) <= 2 && std::abs(a.g - b.g) <= 2 && std::abs(a.b - b.b) <= 2;
}

TEST(Window, ShowsThePageUnderAHeaderBar) {
    GuiApp app(window_pages);
    Window window = app.open_window(main_window_on("/blue.html"));
    ASSERT_TRUE(app.wait_for_page(window, app_url("/blue.html")));
    auto& native = app.native(window);
    constexpr Pixel page{20, 120, 200};

    // Painting follows the load; wait for the page's colour to show.
    Screenshot shot;
    GdkRectangle view{};
    ASSERT_TRUE(pump_until([&] {
        view = web_view_area(native);
        shot = screenshot(native);
        return shot.pixels && close_to(shot.at(view.x + view.width - 10, view.y + view.height - 10), page);
    }));
    gdk_pixbuf_save(shot.pixels.get(), "window-screenshot.png", "png", nullptr, nullptr);

    EXPECT_EQ(shot.width(), gtk_widget_get_allocated_width(GTK_WIDGET(native.gtk_window())));
    EXPECT_EQ(shot.height(), gtk_widget_get_allocated_height(GTK_WIDGET(native.gtk_window())));
    EXPECT_EQ(view.width, 1000);
    EXPECT_EQ(view.height, 700);
    ASSERT_NE(native.header_bar(), nullptr);
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(native.header_bar())));
    EXPECT_GT(view.y, 0);  // under the header bar
    // Task lists and window switchers name it by its title, header bar or not.
    EXPECT_EQ(x_property(native, "_NET_WM_NAME"), "Velmorant");
    EXPECT_EQ(x_property(native, "WM_NAME"), "Velmorant");

    // The page fills the web view, header text included; the header bar is
    // something else.
    EXPECT_TRUE(close_to(shot.at(view.x + 5, view.y + 5), page));
    EXPECT_FALSE(close_to(shot.at(view.width / 2, view.y / 2), page));
    int text_pixels = 0;
    for (int y = view.y + 100; y < view.y + 200; ++y) {
        for (int x = view.x + 100; x < view.x + 400; ++x) text_pixels += shot.at(x, y) == Pixel{255, 255, 255};
    }
    EXPECT_GT(text_pixels, 100);

    // The window does not go below its minimum size.
    // The header bar (its menu bar holds what the application put there) may
    // need more width than the web view's minimum; then it sets the width.
    gtk_window_resize(native.gtk_window(), 100, 100);
    ASSERT_TRUE(pump_until([&] { return web_view_area(native).height < 700; }));
    EXPECT_GE(web_view_area(native).width, 600);
    EXPECT_LT(web_view_area(native).width, 1000);
    EXPECT_EQ(web_view_area(native).height, 400);

    GdkPixbuf* icon = gtk_window_get_icon(native.gtk_window());
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);
}

// The first size fits the work area of the screen (here the whole 1600 x 1000
// of the test display, which has no panels) with the header bar, and never
// goes below the minimum.
TEST(Window, FirstFitsTheScreenKeepingItsMinimum) {
    constexpr int screen_width = 1600, screen_height = 1000;
    struct Case {
        int width, height, min_width, min_height;
        int view_width, view_height;  // 0: the window reaches the screen's edge
    } cases[] = {
        {1000, 700, 600, 400, 1000, 700}, {1440, 1200, 600, 400, 1440, 0},
        {2000, 900, 600, 400, 0, 900},    {1000, 1200, 600, 1100, 1000, 0},  // the minimum yields to the screen
        {2000, 1200, 1700, 1100, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at least " << c.min_width << "x"
                                        << c.min_height);
        GuiApp app(window_pages);
        WindowBuilder builder = main_window_on("/blue.html");
        builder.spec.width = c.width;
        builder.spec.height = c.height;
        builder.spec.min_width = c.min_width;
        builder.spec.min_height = c.min_height;
        Window window = app.open_window(std::move(builder));
        auto& native = app.native(window);
        GtkWidget* whole = GTK_WIDGET(native.gtk_window());
        ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(whole) && web_view_area(native).height > 1; }));
        GdkRectangle view = web_view_area(native);
        int width = gtk_widget_get_allocated_width(whole), height = gtk_widget_get_allocated_height(whole);
        EXPECT_EQ(c.view_width ? view.width : width, c.view_width ? c.view_width : screen_width);
        EXPECT_EQ(c.view_height ? view.height : height, c.view_height ? c.view_height : screen_height);
        EXPECT_LE(width, screen_width);
        EXPECT_LE(height, screen_height);
        // The user cannot make it larger than the screen by shrinking it.
        GtkRequisition least;
        gtk_widget_get_preferred_size(whole, &least, nullptr);
        EXPECT_LE(least.width, screen_width);
        EXPECT_LE(least.height, screen_height);
    }
}

// Without a compositing manager the page draws without acceleration, and
// once one comes WebKit decides again; the program says so through the
// view's settings alone and leaves the process's environment as it found
// it (threads read it from before the program's first line).
TEST(Window, DrawsUnacceleratedWhileTheScreenHasNoCompositor) {
    ASSERT_TRUE(start_gtk());
    const std::vector<std::string> environment = process_environment();
    GuiApp app(window_pages);
    Window window = app.open_window(main_window_on("/blue.html"));
    ASSERT_TRUE(app.wait_for_page(window, app_url("/blue.html")));
    WebKitSettings* settings = webkit_web_view_get_settings(app.native(window).web_view());
    auto engine_default = webkit_settings_get_hardware_acceleration_policy(
        GObjectRef<WebKitSettings>::adopt(webkit_settings_new()).get());
    ASSERT_NE(engine_default, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    auto policy = [&] { return webkit_settings_get_hardware_acceleration_policy(settings); };

    ASSERT_FALSE(gdk_screen_is_composited(gdk_screen_get_default()));
    EXPECT_EQ(policy(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    {
        Compositor compositor;
        ASSERT_TRUE(compositor.running());
        EXPECT_TRUE(pump_until([&] { return policy() == engine_default; }));
    }
    EXPECT_TRUE(pump_until([&] { return policy() == WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER; }));
    EXPECT_EQ(process_environment(), environment);
}

// The window's colour shows around the page: on the header bar.
TEST(Window, TakesItsBackgroundColours) {
    GuiApp app(window_pages);
    Window window = app.open_window(main_window_on("/blue.html"));
    ASSERT_TRUE(app.wait_for_page(window, app_url("/blue.html")));
    auto& native = app.native(window);

    ASSERT_TRUE(native.set_background_color({20, 20, 20, 255}));
    GdkRectangle view = web_view_area(native);
    ASSERT_TRUE(pump_until([&] {
        Screenshot shot = screenshot(native);
        return shot.pixels && close_to(shot.at(view.width / 2, view.y / 2), {20, 20, 20});
    }));

    ASSERT_TRUE(native.set_webview_background_color({1, 2, 3, 255}));
    GdkRGBA color;
    webkit_web_view_get_background_color(native.web_view(), &color);
    EXPECT_NEAR(color.red * 255, 1, 0.01);
    EXPECT_NEAR(color.green * 255, 2, 0.01);
    EXPECT_NEAR(color.blue * 255, 3, 0.01);
}

// The header bar holds the menu bar and the window buttons on the page's
// colour: its labels take a colour that reads on it, whatever the theme.
TEST(Window, KeepsTheHeaderBarLegibleOnThePaintedColour) {
    struct Case {
        bool dark_theme;
        Pixel painted;
    } cases[] = {
        {true, {245, 245, 245}},  // a light page on a dark theme
        {false, {20, 20, 20}},    // a dark page on a light theme
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dark_theme ? "dark theme" : "light theme");
        GuiApp app(window_pages);
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", c.dark_theme, nullptr);
        AppHandle handle = app.handle();
        Menu bar = Menu::create(handle);
        Submenu mailbox = Submenu::create(handle, "Mailbox");
        ASSERT_TRUE(mailbox.append(*MenuItem::create(handle, "new", "New Mailbox", true)));
        ASSERT_TRUE(bar.append(mailbox));
        ASSERT_TRUE(handle.set_menu(bar));
        Window window = app.open_window(main_window_on("/blue.html"));
        auto& native = app.native(window);
        Rgba painted{uint8_t(c.painted.r), uint8_t(c.painted.g), uint8_t(c.painted.b), 255};
        ASSERT_TRUE(native.set_background_color(painted));
        GtkWidget* menu_bar = platform().gtk_menus().menu_bar_widget(native.gtk_window());
        ASSERT_NE(menu_bar, nullptr);

        // The menu bar's label, against the colour around it.
        int x = 0, y = 0;
        Screenshot shot;
        ASSERT_TRUE(pump_until([&] {
            shot = screenshot(native);
            return gtk_widget_translate_coordinates(menu_bar, GTK_WIDGET(native.gtk_window()), 0, 0, &x, &y) &&
                   shot.pixels && close_to(shot.at(x + 1, y + 1), c.painted);
        }));
        gdk_pixbuf_save(shot.pixels.get(),
                        c.dark_theme ? "header-light-on-dark-theme.png" : "header-dark-on-light-theme.png", "png",
                        nullptr, nullptr);
        auto lightness = [](Pixel p) { return (p.r * 299 + p.g * 587 + p.b * 114) / 1000; };
        int strong = 0;
        for (int row = y; row < y + gtk_widget_get_allocated_height(menu_bar); ++row) {
            for (int column = x; column < x + gtk_widget_get_allocated_width(menu_bar); ++column) {
                strong += std::abs(lightness(shot.at(column, row)) - lightness(c.painted)) > 128;
            }
        }
        EXPECT_GT(strong, 20) << "the label does not stand out";
    }
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
}

// Without a compositing manager (as on the test display) the X server
// leaves what a closed menu covered for the window to draw again: the page
// shows there once more, not a blank hole.
TEST(Window, RedrawsThePageWhereAMenuClosed) {
    GuiApp app(window_pages);
    ASSERT_FALSE(gdk_screen_is_composited(gdk_screen_get_default()));
    AppHandle handle = app.handle();
    Menu bar = Menu::create(handle);
    Submenu mailbox = Submenu::create(handle, "Mailbox");
    for (int i = 0; i < 12; ++i) {
        auto item = MenuItem::create(handle, "item" + std::to_string(i), "A long item to cover the page", true);
        ASSERT_TRUE(mailbox.append(*item));
    }
    ASSERT_TRUE(bar.append(mailbox));
    ASSERT_TRUE(handle.set_menu(bar));
    Window window = app.open_window(main_window_on("/blue.html"));
    ASSERT_TRUE(app.wait_for_page(window, app_url("/blue.html")));
    auto& native = app.native(window);
    constexpr Pixel page{20, 120, 200};
    GdkRectangle view = web_view_area(native);
    ASSERT_TRUE(pump_until([&] {
        Screenshot shot = screen_shot(native);
        return shot.pixels && close_to(shot.at(view.x + 40, view.y + 40), page);
    }));

    GtkWidget* menu_bar = platform().gtk_menus().menu_bar_widget(native.gtk_window());
    ASSERT_NE(menu_bar, nullptr);
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu_bar));
    GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(items->data));
    gtk_menu_shell_select_item(GTK_MENU_SHELL(menu_bar), GTK_WIDGET(items->data));
    g_list_free(items);
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(submenu); }));
    // Where the menu lies over the page, in the window's own coordinates.
    int menu_x = 0, menu_y = 0, window_x = 0, window_y = 0;
    gdk_window_get_origin(gtk_widget_get_window(gtk_widget_get_toplevel(submenu)), &menu_x, &menu_y);
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(native.gtk_window())), &window_x, &window_y);
    GdkPoint covered{menu_x - window_x + 20, menu_y - window_y + gtk_widget_get_allocated_height(submenu) - 20};
    ASSERT_GT(covered.y, view.y) << "the menu does not reach over the page";
    ASSERT_TRUE(pump_until([&] {
        Screenshot shot = screen_shot(native);
        return shot.pixels && !close_to(shot.at(covered.x, covered.y), page);
    })) << "the menu never showed";

    gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu_bar));
    Screenshot shot;
    EXPECT_TRUE(pump_until(
        [&] {
            shot = screen_shot(native);
            return shot.pixels && close_to(shot.at(covered.x, covered.y), page);
        },
        30s));
    gdk_pixbuf_save(shot.pixels.get(), "window-after-menu.png", "png", nullptr, nullptr);
}

struct Events {
    std::vector<WindowEvent> seen;
    bool has(WindowEvent::Kind kind, Theme theme = Theme::Unknown) const {
        for (const WindowEvent& event : seen) {
            if (event.kind == kind && (theme == Theme::Unknown || event.theme == theme)) return true;
        }
        return false;
    }
};

std::shared_ptr<Events> record_events(const Window& window) {
    auto events = std::make_shared<Events>();
    window.on_window_event([events](const Window&, const WindowEvent& event) { events->seen.push_back(event); });
    return events;
}

TEST(Window, FollowsTheDesktopTheme) {
    GuiApp app(window_pages);
    Window window = app.open_window(main_window_on("/blue.html"));
    auto events = record_events(window);
    GtkSettings* settings = gtk_settings_get_default();
    ASSERT_EQ(window.theme(), Theme::Light);

    g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
    ASSERT_TRUE(pump_until([&] { return events->has(WindowEvent::Kind::ThemeChanged, Theme::Dark); }));
    EXPECT_EQ(window.theme(), Theme::Dark);

    g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
    ASSERT_TRUE(pump_until([&] { return events->has(WindowEvent::Kind::ThemeChanged, Theme::Light); }));
    EXPECT_EQ(window.theme(), Theme::Light);
}

// Without a window manager on the test display, the X server applies full
// screen only to a window that is not mapped yet; the window learns of it
// the same way.
TEST(Window, HidesTheHeaderBarInFullScreen) {
    GuiApp app(window_pages);
    WindowBuilder builder = main_window_on("/blue.html");
    builder.spec.visible = false;
    Window window = app.open_window(std::move(builder));
    auto& native = app.native(window);
    GtkWidget* bar = GTK_WIDGET(native.header_bar());
    gtk_widget_realize(GTK_WIDGET(native.gtk_window()));
    ASSERT_TRUE(gtk_widget_get_visible(bar));

    gtk_window_fullscreen(native.gtk_window());
    ASSERT_TRUE(pump_until([&] { return !gtk_widget_get_visible(bar); }));
    gtk_window_unfullscreen(native.gtk_window());
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_visible(bar); }));
}

// The close button only asks; the window stays until the program acts.
TEST(Window, ShowsHidesAndOnlyReportsCloseRequests) {
    GuiApp app(window_pages);
    WindowBuilder builder = main_window_on("/blue.html");
    builder.spec.visible = false;
    Window window = app.open_window(std::move(builder));
    auto events = record_events(window);
    auto& native = app.native(window);
    EXPECT_FALSE(window.is_visible());

    window.show();
    ASSERT_TRUE(pump_until([&] { return events->has(WindowEvent::Kind::Focused); }));
    EXPECT_TRUE(window.is_visible());
    EXPECT_TRUE(window.is_focused());

    gtk_window_close(native.gtk_window());
    ASSERT_TRUE(pump_until([&] { return events->has(WindowEvent::Kind::CloseRequested); }));
    EXPECT_TRUE(window.is_visible());

    window.hide();
    EXPECT_FALSE(window.is_visible());
}

// With the platform's drop handler off, drops are the page's (the web view
// stays the drop target); with it on, the window takes dropped files.
TEST(Window, LeavesDropsToThePageWhenItsHandlerIsOff) {
    for (bool handler : {false, true}) {
        SCOPED_TRACE(handler);
        GuiApp app(window_pages);
        WindowBuilder builder = main_window_on("/blue.html");
        builder.spec.drag_drop_handler = handler;
        Window window = app.open_window(std::move(builder));
        auto& native = app.native(window);
        // GTK 3 keeps a drop target's site under this key.
        bool page_takes_drops = g_object_get_data(G_OBJECT(native.web_view()), "gtk-drag-dest") != nullptr;
        GtkTargetList* window_targets = gtk_drag_dest_get_target_list(GTK_WIDGET(native.gtk_window()));
        bool window_takes_files =
            window_targets &&
            gtk_target_list_find(window_targets, gdk_atom_intern_static_string("text/uri-list"), nullptr);
        EXPECT_EQ(page_takes_drops, !handler);
        EXPECT_EQ(window_takes_files, handler);
    }
}

// The About dialog shows the application's icon, not a missing-image sign.
TEST(Window, LendsItsIconToTheAboutDialog) {
    GuiApp app(window_pages);
    Window window = app.open_window(main_window_on("/blue.html"));
    auto& native = app.native(window);
    MenuEntrySpec about;
    about.role = MenuRole::About;
    about.about_name = "Velmorant";
    about.about_version = "1.0";
    perform_menu_role(about, native.gtk_window(), nullptr);
    GtkWidget* dialog = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* link = windows; link; link = link->next) {
        if (GTK_IS_ABOUT_DIALOG(link->data)) dialog = GTK_WIDGET(link->data);
    }
    g_list_free(windows);
    ASSERT_NE(dialog, nullptr);
    GdkPixbuf* logo = gtk_about_dialog_get_logo(GTK_ABOUT_DIALOG(dialog));
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(logo), gdk_pixbuf_get_width(gtk_window_get_icon(native.gtk_window())));
    gtk_widget_destroy(dialog);
}

TEST(Window, ClearsItsCaches) {
    GuiApp app(window_pages);
    Window window = app.open_window(main_window_on("/blue.html"));
    bool done = false;
    app.native(window).clear_caches([&] { done = true; });
    EXPECT_TRUE(pump_until([&] { return done; }));
}

}  // namespace
}  // namespace velmorant::gui
