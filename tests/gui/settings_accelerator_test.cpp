// Ctrl+comma in the real main window reaches the page as its settings event:
// the accelerator chooses "Settings…", whose action asks the page to open them.

#include "gui_fixture.hpp"

#include "app/main_window_service.hpp"
#include "app/menus.hpp"
#include "app/shell.hpp"
#include "base/child_process.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <gdk/gdkx.h>  // last: Xlib's macros clash with other headers

namespace velmorant {
namespace {

using namespace gui;

// The page's only visible change on the settings event is its title, so the test polls the title;
// it stays "waiting" if the event never arrives.
const std::map<std::string, TestPage> settings_pages{
    {"/index.html",
     {"text/html",
      "<!doctype html><title>waiting</title><p>The page</p><script>"
      "addEventListener('velmorant-open-settings', () => { document.title = 'settings opened'; });"
      "</script>",
      ""}},
};

TEST(SettingsAcceleratorGui, ControlCommaDispatchesTheSettingsEventInThePage) {
    GuiApp app([](AppBuilder& builder, AppContext& context) {
        context.page_files = std::make_shared<TestPages>(settings_pages);
        builder.manage(std::make_shared<Shell>());
        builder.manage(make_main_window_service());
    });
    AppHandle handle = app.handle();
    // The app menu and its event handler must be in place before the key is typed, or the
    // accelerator has no "Settings…" item to choose.
    ASSERT_TRUE(build_app_menu(handle));
    handle.on_menu_event(handle_menu_event);
    Window window = app.open_window(main_window_on("/index.html"));
    ASSERT_TRUE(app.wait_for_page(window, app_url("/index.html")));
    window.show();
    GtkWidget* native = GTK_WIDGET(app.native(window).gtk_window());
    // xdotool can focus only a window the X server has mapped.
    ASSERT_TRUE(pump_until([native] { return gtk_widget_get_mapped(native); }));

    // xdotool names the window by its X window id, passed as a decimal string.
    std::string xid = std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(native)));
    // --sync waits for the focus to land before the key; --clearmodifiers releases held modifiers
    // so only ctrl+comma arrives.
    auto typed = spawn_process({.program = "/usr/bin/xdotool",
                                .args = {"windowfocus", "--sync", xid, "key", "--clearmodifiers", "ctrl+comma"},
                                .env = {},
                                .pipe_stdin = false,
                                .pipe_stdout = false,
                                .pipe_stderr = false});
    ASSERT_TRUE(typed) << typed.error();
    // A failed evaluation gives null, which never equals the expected title, so polling goes on.
    auto title = [&] { return evaluate(app.native(window), "document.title").value_or(nullptr); };
    EXPECT_TRUE(pump_until([&] { return title() == "settings opened"; })) << title();
    auto status = typed->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0) << "xdotool failed";
}

}  // namespace
}  // namespace velmorant
