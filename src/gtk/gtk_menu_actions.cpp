/*
 * Carries out the predefined menu roles on GTK windows. Quit goes to the caller's callback, and
 * About opens GTK's about dialog. The window roles iconify, maximize, close or fullscreen the
 * target window. Editing roles reach the focused widget: a WebKit view through its editing
 * commands, other widgets through selection or their clipboard signals.
 */
#include "gtk/gtk_menu_actions.hpp"

#include <webkit2/webkit2.h>

namespace velmorant {
namespace {

GtkWindow* active_window() {
    GList* windows = gtk_window_list_toplevels();
    GtkWindow* active = nullptr;
    // Stops at the first active window.
    for (GList* link = windows; link && !active; link = link->next) {
        if (gtk_window_is_active(GTK_WINDOW(link->data))) active = GTK_WINDOW(link->data);
    }
    g_list_free(windows);
    return active;
}

const char* webkit_command(MenuRole role) {
    switch (role) {
    case MenuRole::Undo: return WEBKIT_EDITING_COMMAND_UNDO;
    case MenuRole::Redo: return WEBKIT_EDITING_COMMAND_REDO;
    case MenuRole::Cut: return WEBKIT_EDITING_COMMAND_CUT;
    case MenuRole::Copy: return WEBKIT_EDITING_COMMAND_COPY;
    case MenuRole::Paste: return WEBKIT_EDITING_COMMAND_PASTE;
    case MenuRole::SelectAll: return WEBKIT_EDITING_COMMAND_SELECT_ALL;
    // Roles with no WebKit editing command map to null.
    default: return nullptr;
    }
}

// The key-binding signal a text widget offers for the role, if any.
const char* editing_signal(MenuRole role) {
    switch (role) {
    case MenuRole::Cut: return "cut-clipboard";
    case MenuRole::Copy: return "copy-clipboard";
    case MenuRole::Paste: return "paste-clipboard";
    default: return nullptr;
    }
}

// The editing roles act on the focused widget, as its own keys would.
void edit(GtkWindow* window, MenuRole role) {
    GtkWidget* focus = gtk_window_get_focus(window);
    if (!focus) return;
    if (WEBKIT_IS_WEB_VIEW(focus)) {
        webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(focus), webkit_command(role));
    } else if (role == MenuRole::SelectAll && GTK_IS_EDITABLE(focus)) {
        // The range from 0 to -1 selects the whole text.
        gtk_editable_select_region(GTK_EDITABLE(focus), 0, -1);
    } else if (const char* signal = editing_signal(role); signal && g_signal_lookup(signal, G_OBJECT_TYPE(focus))) {
        g_signal_emit_by_name(focus, signal);
    }
}

bool has_state(GtkWindow* window, GdkWindowState state) {
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
    // A window not yet realized has no GdkWindow, so it counts as not fullscreen.
    return native && (gdk_window_get_state(native) & state);
}

}  // namespace

void perform_menu_role(const MenuEntrySpec& item, GtkWindow* window, const std::function<void()>& request_quit) {
    // Quit needs no window, so it is handled before any window lookup.
    if (item.role == MenuRole::Quit) {
        if (request_quit) request_quit();
        return;
    }
    if (!window) window = active_window();
    if (item.role == MenuRole::About) {
        // With no window found, the about dialog opens without a parent.
        gtk_show_about_dialog(window, "program-name", item.about_name.c_str(), "version", item.about_version.c_str(),
                              nullptr);
        return;
    }
    // Every role below needs a window to act on.
    if (!window) return;
    switch (item.role) {
    case MenuRole::Minimize: gtk_window_iconify(window); break;
    case MenuRole::Maximize:
        // Maximize toggles between the two states.
        gtk_window_is_maximized(window) ? gtk_window_unmaximize(window) : gtk_window_maximize(window);
        break;
    case MenuRole::CloseWindow: gtk_window_close(window); break;
    case MenuRole::ToggleFullScreen:
        has_state(window, GDK_WINDOW_STATE_FULLSCREEN) ? gtk_window_unfullscreen(window)
                                                       : gtk_window_fullscreen(window);
        break;
    default: edit(window, item.role); break;
    }
}

}  // namespace velmorant
