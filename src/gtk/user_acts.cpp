#include "gtk/user_acts.hpp"

#include "gtk/page_messages.hpp"

#include <gdk/gdkkeysyms.h>

namespace velmorant {

UserActs::UserActs(WebKitWebView* view) {
    connections_.connect(view, "user-message-received", on_message, this);
    connections_.connect(view, "mouse-target-changed", on_mouse_target, this);
    connections_.connect(view, "button-release-event", on_button_release, this);
    connections_.connect(view, "key-press-event", on_key_press, this);
}

UserActs::~UserActs() { connections_.disconnect_all(); }

bool UserActs::fresh(const std::optional<int64_t>& at) const {
    return at && g_get_monotonic_time() - *at <= act_lifetime_us;
}

void UserActs::spend() {
    pointer_act_.reset();
    key_act_.reset();
    top_act_.reset();
    leaving_.reset();
}

bool UserActs::take_for_navigation(const std::string& url, bool link_clicked) {
    bool on_link = fresh(pointer_act_) && !hovered_link_.empty() && url == hovered_link_;
    bool by_key = fresh(key_act_) && link_clicked;
    bool announced = fresh(top_act_) && leaving_ && fresh(leaving_->at) && leaving_->url == url;
    if (!on_link && !by_key && !announced) return false;
    spend();
    return true;
}

bool UserActs::take_any() {
    if (!fresh(pointer_act_) && !fresh(key_act_) && !fresh(top_act_)) return false;
    spend();
    return true;
}

// The watcher's messages and the navigations they precede travel in order on
// the one connection to the web process. A top window that loses the focus
// (to a frame, or away) forgets its act.
gboolean UserActs::on_message(WebKitWebView*, WebKitUserMessage* message, gpointer self) noexcept {
    auto* acts = static_cast<UserActs*>(self);
    const char* name = webkit_user_message_get_name(message);
    if (g_strcmp0(name, leaving_message) == 0) {
        GVariant* url = webkit_user_message_get_parameters(message);
        if (url && g_variant_is_of_type(url, G_VARIANT_TYPE_STRING)) {
            acts->leaving_ = Leaving{g_variant_get_string(url, nullptr), g_get_monotonic_time()};
        }
        return TRUE;
    }
    if (g_strcmp0(name, activation_message) != 0) return FALSE;
    GVariant* acted = webkit_user_message_get_parameters(message);
    if (acted && g_variant_is_of_type(acted, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(acted)) {
        acts->top_act_ = g_get_monotonic_time();
    } else {
        acts->top_act_.reset();
    }
    return TRUE;
}

// WebKit reports the element under the pointer after each move, before it
// handles the next press: the link named here is the one a click lands on.
void UserActs::on_mouse_target(WebKitWebView*, WebKitHitTestResult* hit, guint, gpointer self) noexcept {
    const char* link = webkit_hit_test_result_context_is_link(hit) ? webkit_hit_test_result_get_link_uri(hit) : nullptr;
    static_cast<UserActs*>(self)->hovered_link_ = link ? link : "";
}

gboolean UserActs::on_button_release(GtkWidget*, GdkEventButton* event, gpointer self) noexcept {
    if (event->button == GDK_BUTTON_PRIMARY || event->button == GDK_BUTTON_MIDDLE) {
        static_cast<UserActs*>(self)->pointer_act_ = g_get_monotonic_time();
    }
    return FALSE;  // the page sees the release as usual
}

gboolean UserActs::on_key_press(GtkWidget*, GdkEventKey* event, gpointer self) noexcept {
    switch (event->keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter: static_cast<UserActs*>(self)->key_act_ = g_get_monotonic_time(); break;
    default: break;
    }
    return FALSE;
}

}  // namespace velmorant
