// The menu bar in a real GTK window under Xvfb: a key press typed by xdotool
// reaches the "Settings…" item through its accelerator.

#include "gui_fixture.hpp"

#include "app/backend_supervisor.hpp"
#include "app/menus.hpp"
#include "app/shell.hpp"
#include "base/child_process.hpp"
#include "config/app_context.hpp"
#include "desktop/menu_accelerator.hpp"
#include "gtk/gtk_menu_accelerator.hpp"
#include "gtk/gtk_menus.hpp"
#include "gtk/gtk_platform.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <gdk/gdkx.h>  // last: Xlib's macros (None, Status) clash with other headers

namespace velmorant {
namespace {

constexpr guint give_up_after_ms = 30000;

struct Keyboard {
    std::string keys;
    std::optional<ChildProcess> xdotool;
};

// Once the window is on the screen, xdotool gives it the focus and types.
gboolean on_mapped(GtkWidget* widget, GdkEvent*, gpointer data) noexcept {
    auto* keyboard = static_cast<Keyboard*>(data);
    std::string xid = std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(widget)));
    auto typed = spawn_process({.program = "/usr/bin/xdotool",
                                .args = {"windowfocus", "--sync", xid, "key", "--clearmodifiers", keyboard->keys},
                                .env = {},
                                .pipe_stdin = false,
                                .pipe_stdout = false,
                                .pipe_stderr = false});
    if (typed) keyboard->xdotool = std::move(*typed);
    return FALSE;
}

// A window with a header bar as the main window has, holding the menu bar.
GtkWidget* window_with_menu_bar(GtkPlatform& platform) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* header_bar = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header_bar), TRUE);
    gtk_window_set_titlebar(GTK_WINDOW(window), header_bar);
    gtk_window_set_default_size(GTK_WINDOW(window), 640, 400);
    platform.gtk_menus().attach_menu_bar(GTK_WINDOW(window), GTK_HEADER_BAR(header_bar));
    return window;
}

TEST(MenuAcceleratorGui, ControlCommaChoosesSettings) {
    auto platform = GtkPlatform::create(gui::page_extensions());
    ASSERT_TRUE(platform) << platform.error();

    std::vector<std::string> heard;
    Keyboard keyboard{"ctrl+comma", std::nullopt};
    GtkWidget* window = nullptr;

    AppBuilder builder;
    builder.manage(std::make_shared<Shell>());
    builder.manage(std::make_shared<BackendLocation>());
    builder.setup([&](const AppHandle& app) -> std::expected<void, std::string> {
        if (auto built = build_app_menu(app); !built) return built;
        app.on_menu_event([&heard](const AppHandle& running, const MenuEvent& event) {
            heard.push_back(event.id);
            running.exit(0);
        });
        window = window_with_menu_bar(**platform);
        g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), &keyboard);
        gtk_widget_show_all(window);
        return {};
    });
    auto app = builder.build(**platform, build_app_context());
    ASSERT_TRUE(app) << app.error();
    AppHandle handle = app->handle();
    g_timeout_add(
        give_up_after_ms,
        [](gpointer data) noexcept -> gboolean {
            static_cast<AppHandle*>(data)->exit(1);
            return G_SOURCE_REMOVE;
        },
        &handle);

    int code = app->run([](const AppHandle&, const RunEvent&) {});

    ASSERT_TRUE(keyboard.xdotool) << "xdotool did not start";
    auto typed = keyboard.xdotool->wait();
    ASSERT_TRUE(typed);
    EXPECT_EQ(*typed, 0) << "xdotool failed";
    EXPECT_EQ(code, 0) << "no menu event arrived";
    EXPECT_EQ(heard, std::vector<std::string>{"settings"});

    // The menu bar sits in the window's header bar and shows the accelerator.
    GtkWidget* menu_bar = (*platform)->gtk_menus().menu_bar_widget(GTK_WINDOW(window));
    ASSERT_TRUE(menu_bar);
    EXPECT_TRUE(GTK_IS_HEADER_BAR(gtk_widget_get_parent(menu_bar)));
    GtkWindow* gone = GTK_WINDOW(window);
    gtk_widget_destroy(window);
    EXPECT_FALSE((*platform)->gtk_menus().menu_bar_widget(gone));
}

// Super chords belong to the desktop shell; a Control+Command chord (the
// mail menu's Archive) becomes Control+Alt, never Super, and never a
// chord a text field edits with.
TEST(MenuAcceleratorGui, ControlCommandChordsBecomeControlAlt) {
    struct Case {
        const char* accelerator;
        guint keyval;
        GdkModifierType modifiers;
    };
    for (const Case& c : {
             Case{"Ctrl+Cmd+A", GDK_KEY_a, GdkModifierType(GDK_CONTROL_MASK | GDK_MOD1_MASK)},
             Case{"CmdOrCtrl+Cmd+A", GDK_KEY_a, GdkModifierType(GDK_CONTROL_MASK | GDK_MOD1_MASK)},
             Case{"Shift+CmdOrCtrl+J", GDK_KEY_j, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK)},
             Case{"Cmd+K", GDK_KEY_k, GDK_SUPER_MASK},
             Case{"Alt+F4", GDK_KEY_F4, GDK_MOD1_MASK},
         }) {
        SCOPED_TRACE(c.accelerator);
        auto parsed = parse_accelerator(c.accelerator);
        ASSERT_TRUE(parsed);
        auto gdk = to_gdk_accelerator(*parsed);
        ASSERT_TRUE(gdk);
        EXPECT_EQ(gdk->keyval, c.keyval);
        EXPECT_EQ(gdk->modifiers, c.modifiers);
    }
}

}  // namespace
}  // namespace velmorant
