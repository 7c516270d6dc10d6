// The pointer, driven through the X server (no test framework here: X11's
// macros and GoogleTest's names do not mix).

#include "gui_fixture.hpp"

#include <gdk/gdkx.h>

namespace velmorant::gui {

bool click(GtkPlatformWindow& window, int x, int y) {
    GtkWidget* view = GTK_WIDGET(window.web_view());
    if (!pump_until([&] { return gtk_widget_get_mapped(view); })) return false;
    int in_window_x = 0, in_window_y = 0;
    gtk_widget_translate_coordinates(view, GTK_WIDGET(window.gtk_window()), x, y, &in_window_x, &in_window_y);
    auto xid = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window.gtk_window())));
    // xdotool goes through XTEST, so the click is a real one to everybody.
    std::string command = "xdotool mousemove --sync --window " + std::to_string(xid) + " " +
                          std::to_string(in_window_x) + " " + std::to_string(in_window_y) + " click 1";
    int status = 0;
    return g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, nullptr) && status == 0;
}

}  // namespace velmorant::gui
