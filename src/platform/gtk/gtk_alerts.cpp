/*
 * Runs an alert as a modal GTK message dialog whose response ids are the buttons' indices. An
 * optional GLib timer ends the dialog with no response. The timer's state lives on run_modal's
 * stack, so the timer must be gone before run_modal returns.
 */
#include "platform/gtk/gtk_alerts.hpp"

#include <gtk/gtk.h>

#include <chrono>

namespace velmorant {
namespace {

struct TimeOut {
    GtkWidget* dialog = nullptr;
    bool fired = false;
};

// Runs once (G_SOURCE_REMOVE). GTK_RESPONSE_NONE is negative, so it maps to no button.
gboolean abort_dialog(gpointer data) noexcept {
    auto* timeout = static_cast<TimeOut*>(data);
    timeout->fired = true;
    gtk_dialog_response(GTK_DIALOG(timeout->dialog), GTK_RESPONSE_NONE);
    return G_SOURCE_REMOVE;
}

}  // namespace

AlertAnswer GtkAlerts::run_modal(const AlertSpec& spec) {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
                                               spec.title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", spec.message.c_str());
    for (size_t i = 0; i < spec.buttons.size(); ++i)
        gtk_dialog_add_button(GTK_DIALOG(dialog), spec.buttons[i].c_str(), static_cast<int>(i));
    // Response 0 is the first button, the default that AlertSpec promises.
    if (!spec.buttons.empty()) gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    TimeOut timeout{dialog};
    guint timer = 0;
    if (spec.timeout) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*spec.timeout).count();
        timer = g_timeout_add(static_cast<guint>(ms), abort_dialog, &timeout);
    }
    gtk_window_present(GTK_WINDOW(dialog));
    int response = gtk_dialog_run(GTK_DIALOG(dialog));
    // A fired source has already removed itself; an unfired one must go before timeout leaves
    // scope.
    if (timer != 0 && !timeout.fired) g_source_remove(timer);
    gtk_widget_destroy(dialog);
    // Example: with buttons {"OK", "Cancel"}, Cancel answers 1 and gives chosen(1); closing the
    // window gives a negative id.
    if (response >= 0 && static_cast<size_t>(response) < spec.buttons.size())
        return AlertAnswer::chosen(static_cast<size_t>(response));
    return timeout.fired ? AlertAnswer::timed_out() : AlertAnswer::closed();
}

}  // namespace velmorant
