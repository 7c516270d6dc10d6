#include "platform/gtk/top_activation.hpp"

#include "platform/gtk/page_bridge.hpp"

#include <utility>

namespace velmorant {
namespace {

constexpr const char* world = bridge_world;
constexpr const char* handler_name = "velmorantActivation";

// Capturing on the window sees the act before the page's own listeners can
// navigate; a frame's events stay in the frame's document.
constexpr const char* watch_script = R"js((() => {
  const channel = window.webkit.messageHandlers.velmorantActivation;
  for (const type of ['click', 'auxclick', 'submit']) {
    addEventListener(type, () => channel.postMessage(true), true);
  }
  addEventListener('blur', (event) => { if (event.target === window) channel.postMessage(false); }, true);
})();)js";

}  // namespace

TopActivation::TopActivation(WebKitUserContentManager* manager)
    : manager_(GObjectRef<WebKitUserContentManager>::retain(manager)) {
    WebKitUserScript* script =
        webkit_user_script_new_for_world(watch_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_in_world(manager, handler_name, world);
    connections_.connect(manager, "script-message-received::velmorantActivation", on_message, this);
}

TopActivation::~TopActivation() {
    connections_.disconnect_all();
    webkit_user_content_manager_unregister_script_message_handler_in_world(manager_.get(), handler_name, world);
}

bool TopActivation::take() { return std::exchange(acted_, false); }

// The 4.1 API hands the message over as a WebKitJavascriptResult.
void TopActivation::on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) noexcept {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    static_cast<TopActivation*>(self)->acted_ = jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
}

}  // namespace velmorant
