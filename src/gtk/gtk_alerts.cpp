/*
 * Shows alerts as GtkMessageDialogs without running a nested loop. show builds a dialog, parented
 * to the active visible plain toplevel or else the first one. It records the callback, button
 * count, optional timer and response handler in an Open entry held in open_, then presents the
 * dialog. A button, a close, a time-out or close_all all lead to end. end takes the entry out of
 * open_ first, then removes the timer, disconnects the handler and destroys the dialog, and only
 * last calls the callback. A callback that shows or closes alerts therefore finds open_
 * consistent.
 */
#include "gtk/gtk_alerts.hpp"

#include "gtk/gobject_holders.hpp"
#include "gtk/main_thread.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>

namespace velmorant {
namespace {

// Tall enough for a few paragraphs of release notes, small enough for the
// dialog and its buttons to fit a small laptop screen.
constexpr int message_max_height = 320;
// Width cap for the message label, in characters. A message shorter than this sets its own width
// instead.
constexpr int message_width_chars = 60;

// The window an alert belongs to: the application's active window, else its
// first shown one. Pop-ups (the pop-down panel) and other dialogs are no
// parents.
GtkWindow* parent_window() {
    GList* toplevels = gtk_window_list_toplevels();
    GtkWindow* shown = nullptr;
    GtkWindow* active = nullptr;
    for (GList* item = toplevels; item; item = item->next) {
        auto* window = GTK_WINDOW(item->data);
        // Dialogs and non-toplevel windows are skipped, so an alert is never parented to another
        // dialog or a pop-up.
        if (GTK_IS_DIALOG(window) || gtk_window_get_window_type(window) != GTK_WINDOW_TOPLEVEL) continue;
        if (!gtk_widget_get_visible(GTK_WIDGET(window))) continue;
        if (!shown) shown = window;
        if (gtk_window_is_active(window)) active = window;
    }
    g_list_free(toplevels);
    // The active window wins even when it comes later in the list. Otherwise the first visible one
    // is used, or null, which centres the alert on the screen.
    return active ? active : shown;
}

// The message in a scrolled area under the title.
void add_message(GtkMessageDialog* dialog, const std::string& message) {
    if (message.empty()) return;
    GtkWidget* label = gtk_label_new(message.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_max_width_chars(GTK_LABEL(label), message_width_chars);
    // A message shorter than the cap asks only for its own length. A 20-character message requests
    // 20 columns, so a short alert is not stretched to 60.
    bool short_message = message.size() < static_cast<size_t>(message_width_chars);
    gtk_label_set_width_chars(GTK_LABEL(label), short_message ? static_cast<int>(message.size()) : message_width_chars);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_label_set_yalign(GTK_LABEL(label), 0);
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    // The scroller grows with its label up to the max height, then scrolls vertically; it never
    // scrolls sideways, since the label wraps.
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
    gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroller), message_max_height);
    gtk_container_add(GTK_CONTAINER(scroller), label);
    GtkWidget* area = gtk_message_dialog_get_message_area(dialog);
    gtk_box_pack_start(GTK_BOX(area), scroller, TRUE, TRUE, 0);
    gtk_widget_show_all(scroller);
}

}  // namespace

struct GtkAlerts::Open {
    GtkAlerts* owner = nullptr;
    GtkWidget* dialog = nullptr;
    size_t buttons = 0;
    AlertDone done;
    guint timer = 0;
    gulong response_handler = 0;
};

GtkAlerts::GtkAlerts() = default;

GtkAlerts::~GtkAlerts() {
    for (auto& alert : open_) {
        if (alert->timer) g_source_remove(alert->timer);
        g_signal_handler_disconnect(alert->dialog, alert->response_handler);
        gtk_widget_destroy(alert->dialog);
    }
}

void GtkAlerts::show(const AlertSpec& spec, AlertDone done) {
    expect_main_thread();
    GtkWindow* parent = parent_window();
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s", spec.title.c_str());
    // Task lists and window switchers name the alert by it.
    gtk_window_set_title(GTK_WINDOW(dialog), spec.title.c_str());
    add_message(GTK_MESSAGE_DIALOG(dialog), spec.message);
    for (size_t i = 0; i < spec.buttons.size(); ++i)
        gtk_dialog_add_button(GTK_DIALOG(dialog), spec.buttons[i].c_str(), static_cast<int>(i));
    // Enter picks the first button.
    if (!spec.buttons.empty()) gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
    if (parent) {
        gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);
    } else {
        gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
        // With no window to be modal to, keep-above stops the alert from opening behind other
        // windows.
        gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    }

    auto alert = std::make_unique<Open>();
    alert->owner = this;
    alert->dialog = dialog;
    alert->buttons = spec.buttons.size();
    alert->done = std::move(done);
    // The Open is heap-held, so the address given to GLib stays valid while open_ grows.
    alert->response_handler = g_signal_connect(dialog, "response", G_CALLBACK(on_response), alert.get());
    if (spec.timeout) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*spec.timeout).count();
        // A negative timeout is clamped to zero, which fires on the next turn of the loop.
        alert->timer = g_timeout_add(static_cast<guint>(std::max<decltype(ms)>(ms, 0)), on_timeout, alert.get());
    }
    open_.push_back(std::move(alert));
    gtk_window_present(GTK_WINDOW(dialog));
}

void GtkAlerts::close_all() {
    expect_main_thread();
    while (!open_.empty()) end(open_.front().get(), AlertAnswer::closed());
}

std::vector<GtkWidget*> GtkAlerts::open_dialogs() const {
    std::vector<GtkWidget*> dialogs;
    dialogs.reserve(open_.size());
    for (const auto& alert : open_) dialogs.push_back(alert->dialog);
    return dialogs;
}

void GtkAlerts::on_response(GtkWidget*, int response, void* data) noexcept {
    auto* alert = static_cast<Open*>(data);
    guarded("an alert's answer", [&] {
        // Ids outside the button range, such as GTK's negative ones for closing the window or
        // pressing Escape, count as closed.
        bool chosen = response >= 0 && static_cast<size_t>(response) < alert->buttons;
        alert->owner->end(alert, chosen ? AlertAnswer::chosen(static_cast<size_t>(response)) : AlertAnswer::closed());
    });
}

int GtkAlerts::on_timeout(void* data) noexcept {
    auto* alert = static_cast<Open*>(data);
    // Cleared before end, so end does not remove a source that GLib drops itself once
    // G_SOURCE_REMOVE is returned.
    alert->timer = 0;  // the source ends with this call
    guarded("an alert's time-out", [&] { alert->owner->end(alert, AlertAnswer::timed_out()); });
    return G_SOURCE_REMOVE;
}

void GtkAlerts::end(Open* alert, AlertAnswer answer) {
    auto found = std::ranges::find_if(open_, [alert](const auto& open) { return open.get() == alert; });
    // An alert that has already ended is ignored, so a second answer for it does nothing.
    if (found == open_.end()) return;
    std::unique_ptr<Open> ending = std::move(*found);
    open_.erase(found);
    if (ending->timer) g_source_remove(ending->timer);
    g_signal_handler_disconnect(ending->dialog, ending->response_handler);
    gtk_widget_destroy(ending->dialog);
    // The Open is already out of open_ and is freed only after the callback returns.
    if (ending->done) ending->done(answer);
}

}  // namespace velmorant
