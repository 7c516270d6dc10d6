#include "platform/gtk/page_bridge.hpp"

#include "platform/gtk/main_thread_owned.hpp"

#include <memory>
#include <string>

namespace velmorant {
namespace {

constexpr const char* handler_name = "velmorant";

// The relay, run in the isolated world of the top frame only. It takes the
// requests of the runtime's bridge script ("velmorant-bridge-request", detail
// {id, body} as JSON text), acknowledges each by cancelling its event, and
// answers with "velmorant-bridge-answer" (detail {id, text}).
constexpr const char* relay_script = R"js((() => {
  const channel = window.webkit.messageHandlers.velmorant;
  const answer = (id, text) => document.dispatchEvent(
    new CustomEvent('velmorant-bridge-answer', { detail: JSON.stringify({ id, text }) }));
  document.addEventListener('velmorant-bridge-request', (event) => {
    let request;
    try { request = JSON.parse(event.detail); } catch (error) { return; }
    if (!request || typeof request.body !== 'string') return;
    event.preventDefault();
    channel.postMessage({ url: location.href, body: request.body }).then(
      (text) => answer(request.id, String(text)),
      (error) => answer(request.id, JSON.stringify({ ok: false, error: String((error && error.message) || error) })));
  });
})();)js";

std::string string_property(JSCValue* object, const char* name) {
    auto value = GObjectRef<JSCValue>::adopt(jsc_value_object_get_property(object, name));
    if (!value || !jsc_value_is_string(value.get())) return {};
    GCharPtr text(jsc_value_to_string(value.get()));
    return text ? text.get() : "";
}

// Holds WebKit's reply until the runtime answers. A request the runtime drops
// unanswered is answered with an error when the last copy goes. Lives and
// goes on the main thread, where the reply and its context live (see
// main_thread_owned).
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(GObjectRef<JSCContext>::retain(context)) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    ~PendingReply() {
        if (!answered_) webkit_script_message_reply_return_error_message(reply_, "the command was dropped without an answer");
        webkit_script_message_reply_unref(reply_);
    }

    void answer(const std::string& text) {
        if (answered_) return;
        answered_ = true;
        auto value = GObjectRef<JSCValue>::adopt(jsc_value_new_string(context_.get(), text.c_str()));
        webkit_script_message_reply_return_value(reply_, value.get());
    }

private:
    WebKitScriptMessageReply* reply_;
    GObjectRef<JSCContext> context_;
    bool answered_ = false;
};

WebKitUserScript* relay_user_script() {
    return webkit_user_script_new_for_world(relay_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, bridge_world, nullptr,
                                            nullptr);
}

}  // namespace

PageBridge::PageBridge(WebKitUserContentManager* manager, WindowDelegate& delegate)
    : manager_(GObjectRef<WebKitUserContentManager>::retain(manager)), delegate_(delegate) {
    WebKitUserScript* relay = relay_user_script();
    webkit_user_content_manager_add_script(manager, relay);
    webkit_user_script_unref(relay);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, handler_name, bridge_world);
    connections_.connect(manager, "script-message-with-reply-received::velmorant", on_message, this);
}

PageBridge::~PageBridge() {
    connections_.disconnect_all();
    webkit_user_content_manager_unregister_script_message_handler_in_world(manager_.get(), handler_name,
                                                                          bridge_world);
}

gboolean PageBridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                gpointer self) noexcept {
    guarded("a bridge request", [&] { static_cast<PageBridge*>(self)->deliver(value, reply); });
    return TRUE;
}

void PageBridge::deliver(JSCValue* value, WebKitScriptMessageReply* reply) {
    // The runtime answers on the main thread, but the last copy of the
    // answering callback may go on the thread that resolved the command.
    auto pending = main_thread_owned(std::make_unique<PendingReply>(reply, jsc_value_get_context(value)));
    if (!jsc_value_is_object(value)) {
        pending->answer(R"({"ok":false,"error":"invalid command request"})");
        return;
    }
    PageMessage message{string_property(value, "body"), string_property(value, "url"), true};
    delegate_.page_message(message, [pending](std::string text) { pending->answer(text); });
}

}  // namespace velmorant
