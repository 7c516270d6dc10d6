// The yardstick for the whole-process benchmark: one GtkWindow with one
// WebKitWebView and nothing else. It loads the first address of its command
// line, then each next one when a line arrives on its standard input (the
// benchmark sends one once it has seen the page on screen), and prints
// "loaded <address>" when each has finished loading.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

struct Pages {
    WebKitWebView* view;
    char** addresses;
    int count;
    int next = 0;
};

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) noexcept {
    if (event != WEBKIT_LOAD_FINISHED) return;
    std::printf("loaded %s\n", webkit_web_view_get_uri(view));
    std::fflush(stdout);
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer data) noexcept {
    auto* pages = static_cast<Pages*>(data);
    gchar* line = nullptr;
    if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) return FALSE;
    g_free(line);
    if (pages->next < pages->count) webkit_web_view_load_uri(pages->view, pages->addresses[pages->next++]);
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc < 2) return 2;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
    GtkWidget* view = webkit_web_view_new();
    Pages pages{WEBKIT_WEB_VIEW(view), argv + 1, argc - 1};
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, G_IO_IN, on_input, &pages);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(pages.view, pages.addresses[pages.next++]);
    gtk_main();
    return 0;
}
