/*
 * Keeps one flag per web view: each activation message sets it from its boolean parameter, and
 * take reads and clears it.
 */
#include "platform/gtk/top_activation.hpp"

#include "platform/gtk/page_messages.hpp"

#include <utility>

namespace velmorant {

TopActivation::TopActivation(WebKitWebView* view) {
    connections_.connect(view, "user-message-received", on_message, this);
}

TopActivation::~TopActivation() { connections_.disconnect_all(); }

bool TopActivation::take() { return std::exchange(acted_, false); }

gboolean TopActivation::on_message(WebKitWebView*, WebKitUserMessage* message, gpointer self) noexcept {
    // Other messages return FALSE so other handlers still get them.
    if (g_strcmp0(webkit_user_message_get_name(message), activation_message) != 0) return FALSE;
    GVariant* acted = webkit_user_message_get_parameters(message);
    // A missing or non-boolean parameter clears the flag.
    static_cast<TopActivation*>(self)->acted_ =
        acted && g_variant_is_of_type(acted, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(acted);
    return TRUE;
}

}  // namespace velmorant
