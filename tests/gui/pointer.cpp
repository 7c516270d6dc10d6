// The pointer and the keyboard, driven through the X server (no test framework here: X11's
// macros and GoogleTest's names do not mix).

#include "gui_fixture.hpp"

#include <gdk/gdkx.h>

#include <optional>
#include <utility>

namespace velmorant::gui {

namespace {

// The web view's point (x, y) in the coordinates of its top-level X window.
std::optional<std::pair<unsigned long, Point>> in_x_window(GtkPlatformWindow& window, Point point) {
    GtkWidget* view = GTK_WIDGET(window.web_view());
    if (!pump_until([&] { return gtk_widget_get_mapped(view); })) return std::nullopt;
    Point translated{};
    gtk_widget_translate_coordinates(view, GTK_WIDGET(window.gtk_window()), point.x, point.y, &translated.x,
                                     &translated.y);
    return std::pair{gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window.gtk_window()))), translated};
}

// xdotool goes through XTEST, so its input is real input to everybody. It
// runs while the loop is not pumped; the X events wait in the queue.
bool xdotool(const std::string& arguments) {
    std::string command = "xdotool " + arguments;
    int status = 0;
    return g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, nullptr) && status == 0;
}

std::string move_to(unsigned long xid, Point point) {
    return "mousemove --sync --window " + std::to_string(xid) + " " + std::to_string(point.x) + " " +
           std::to_string(point.y);
}

}  // namespace

bool click(GtkPlatformWindow& window, int x, int y, int button) {
    auto target = in_x_window(window, {x, y});
    return target && xdotool(move_to(target->first, target->second) + " click " + std::to_string(button));
}

bool press(GtkPlatformWindow& window, Point at) {
    auto target = in_x_window(window, at);
    return target && xdotool(move_to(target->first, target->second) + " mousedown 1");
}

bool type_keys(GtkPlatformWindow& window, const std::vector<std::string>& keys) {
    std::string xid = std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window.gtk_window()))));
    std::string command = "windowfocus --sync " + xid + " key --clearmodifiers";
    for (const std::string& key : keys) command += " " + key;
    return xdotool(command);
}

bool move_and_release(Point by) {
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    int start_x = 0, start_y = 0;
    gdk_device_get_position(pointer, nullptr, &start_x, &start_y);
    for (int step = 1; step <= 10; ++step) {
        int to_x = start_x + by.x * step / 10, to_y = start_y + by.y * step / 10;
        if (!xdotool("mousemove --sync " + std::to_string(to_x) + " " + std::to_string(to_y))) return false;
        // Lets GTK follow the pointer before the next step.
        for (int i = 0; i < 50 && g_main_context_iteration(nullptr, FALSE); ++i) {}
    }
    return xdotool("mouseup 1");
}

}  // namespace velmorant::gui
