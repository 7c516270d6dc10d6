// The yardstick for the whole-process benchmark: one GtkWindow with one
// WebKitWebView and nothing else. It loads each address of its command line
// in turn and prints "loaded <address>" when each has finished loading.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

struct Pages {
    char** addresses;
    int count;
    int next = 0;
};

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) noexcept {
    if (event != WEBKIT_LOAD_FINISHED) return;
    auto* pages = static_cast<Pages*>(data);
    std::printf("loaded %s\n", webkit_web_view_get_uri(view));
    std::fflush(stdout);
    if (pages->next < pages->count) webkit_web_view_load_uri(view, pages->addresses[pages->next++]);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc < 2) return 2;
    Pages pages{argv + 1, argc - 1};
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &pages);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), pages.addresses[pages.next++]);
    gtk_main();
    return 0;
}
