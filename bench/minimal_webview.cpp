// The yardstick for the whole-process benchmark: one GtkWindow with one
// WebKitWebView and nothing else. It loads the address of its command line,
// then each address that arrives as a line on its standard input (the
// benchmark sends the backend's once it has seen the first page on screen),
// and prints "loaded <address>" when each has finished loading. SIGTERM
// closes the window and ends the loop, as a program that quits politely does.
// Without a compositing manager it draws without acceleration, as Velmorant
// does there, so both draw the same way.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>

namespace {

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) noexcept {
    if (event != WEBKIT_LOAD_FINISHED) return;
    std::printf("loaded %s\n", webkit_web_view_get_uri(view));
    std::fflush(stdout);
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer view) noexcept {
    gchar* line = nullptr;
    gsize terminator = 0;
    if (g_io_channel_read_line(channel, &line, nullptr, &terminator, nullptr) != G_IO_STATUS_NORMAL) return FALSE;
    line[terminator] = '\0';
    if (*line) webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), line);
    g_free(line);
    return TRUE;
}

gboolean on_terminate(gpointer window) noexcept {
    gtk_widget_destroy(GTK_WIDGET(window));
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc < 2) return 2;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
    GtkWidget* view = webkit_web_view_new();
    if (!gdk_screen_is_composited(gtk_widget_get_screen(window))) {
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_unix_signal_add(SIGTERM, on_terminate, window);
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, G_IO_IN, on_input, view);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_main();
    return 0;
}
