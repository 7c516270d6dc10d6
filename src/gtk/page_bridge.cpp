#include "gtk/page_bridge.hpp"

#include "gtk/main_thread_owned.hpp"
#include "gtk/page_messages.hpp"

#include <memory>
#include <string>

namespace velmorant {
namespace {

// Holds the request until the runtime answers. A request the runtime drops
// unanswered is answered with an error when the last copy goes. Lives and
// goes on the main thread, where WebKit takes replies (see main_thread_owned).
class PendingReply {
public:
    explicit PendingReply(WebKitUserMessage* message) : message_(GObjectRef<WebKitUserMessage>::retain(message)) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    ~PendingReply() { answer(R"({"ok":false,"error":"the command was dropped without an answer"})"); }

    void answer(const std::string& text) {
        if (answered_) return;
        answered_ = true;
        webkit_user_message_send_reply(message_.get(),
                                       webkit_user_message_new(bridge_message, g_variant_new_string(text.c_str())));
    }

private:
    GObjectRef<WebKitUserMessage> message_;
    bool answered_ = false;
};

}  // namespace

PageBridge::PageBridge(WebKitWebView* view, WindowDelegate& delegate) : delegate_(delegate) {
    connections_.connect(view, "user-message-received", on_message, this);
}

PageBridge::~PageBridge() { connections_.disconnect_all(); }

gboolean PageBridge::on_message(WebKitWebView*, WebKitUserMessage* message, gpointer self) noexcept {
    if (g_strcmp0(webkit_user_message_get_name(message), bridge_message) != 0) return FALSE;
    guarded("a bridge request", [&] { static_cast<PageBridge*>(self)->deliver(message); });
    return TRUE;
}

void PageBridge::deliver(WebKitUserMessage* message) {
    // The runtime answers on the main thread, but the last copy of the
    // answering callback may go on the thread that resolved the command.
    auto pending = main_thread_owned(std::make_unique<PendingReply>(message));
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ss)"))) {
        pending->answer(R"({"ok":false,"error":"invalid command request"})");
        return;
    }
    const char* url = nullptr;
    const char* body = nullptr;
    g_variant_get(parameters, "(&s&s)", &url, &body);
    PageMessage request{body, url, true};
    delegate_.page_message(request, [pending](const std::string& text) { pending->answer(text); });
}

}  // namespace velmorant
