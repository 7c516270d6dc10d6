// Alerts on the real desktop: they belong to the application's window, long
// messages scroll so the buttons stay on the screen, and SIGTERM while one
// is open ends the run with the alert answering closed.

#include "gtk/gobject_holders.hpp"
#include "gui_fixture.hpp"
#include "update/update.hpp"

#include <gtk/gtk.h>

#include <gmock/gmock.h>

#include <atomic>
#include <csignal>

namespace velmorant::gui {
namespace {

// Calls `check` on the main thread every 10 ms until it answers true.
void every_10ms(std::function<bool()> check) {
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 10,
        [](gpointer data) noexcept -> gboolean {
            return guarded_or("a test's check", G_SOURCE_REMOVE, [&] {
                return (*static_cast<std::function<bool()>*>(data))() ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
            });
        },
        new std::function<bool()>(std::move(check)),
        [](gpointer data) { delete static_cast<std::function<bool()>*>(data); });
}

// Release notes far taller than the screen.
std::string long_notes() {
    std::string notes;
    for (int i = 1; i <= 150; ++i) notes += "Line " + std::to_string(i) + " of what is new in this release.\n";
    return notes;
}

struct Seen {
    bool parent_is_main = false;
    std::string title;
    int dialog_bottom = 0;  // of the dialog's buttons, in screen coordinates
    int screen_height = 0;
};

TEST(Alerts, BelongToTheWindowScrollLongNotesAndAnswerClosedWhenSigtermEndsTheRun) {
    ASSERT_TRUE(start_gtk());
    auto created = GtkPlatform::create(page_extensions());  // a loop of its own: it runs once
    ASSERT_TRUE(created) << created.error();
    GtkPlatform& desktop = **created;
    App app = AppBuilder().build(desktop, AppContext{}).value();

    std::atomic<size_t> answered = 99;
    std::optional<Seen> seen;
    app.run([&](const AppHandle& handle, const RunEvent& event) {
        if (event.kind != RunEvent::Kind::Ready) return;
        ASSERT_TRUE(build_window(handle, main_window_on("about:blank")));
        handle.window("main")->show();
        handle.spawn("asker", [handle, &answered] {
            answered =
                ask_user(handle, "Velmorant 0.1.24 is ready", long_notes(), {"Restart Now", "Later"}, std::nullopt);
        });
        every_10ms([&] {
            auto dialogs = desktop.alerts().open_dialogs();
            if (dialogs.empty() || !gtk_widget_get_mapped(dialogs[0])) return false;
            GtkWindow* dialog = GTK_WINDOW(dialogs[0]);
            seen.emplace();
            seen->parent_is_main = gtk_window_get_transient_for(dialog) == desktop.window("main")->gtk_window();
            seen->title = gtk_window_get_title(dialog) ? gtk_window_get_title(dialog) : "";
            GtkWidget* later = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), 1);
            GtkAllocation button{};
            gtk_widget_get_allocation(later, &button);
            int x = 0, y = 0;
            gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(dialog)), &x, &y);
            int in_dialog_x = 0, in_dialog_y = 0;
            gtk_widget_translate_coordinates(later, GTK_WIDGET(dialog), 0, 0, &in_dialog_x, &in_dialog_y);
            seen->dialog_bottom = y + in_dialog_y + button.height;
            GdkRectangle screen{};
            gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &screen);
            seen->screen_height = screen.y + screen.height;
            kill(getpid(), SIGTERM);  // the desktop asks us to quit
            return true;
        });
    });

    ASSERT_TRUE(seen) << "no alert showed";
    EXPECT_TRUE(seen->parent_is_main);
    EXPECT_EQ(seen->title, "Velmorant 0.1.24 is ready");
    EXPECT_LE(seen->dialog_bottom, seen->screen_height) << "the buttons are off the screen";
    EXPECT_EQ(answered, 1u) << "a closed alert answers its last button";
    EXPECT_TRUE(desktop.alerts().open_dialogs().empty());
}

}  // namespace
}  // namespace velmorant::gui
