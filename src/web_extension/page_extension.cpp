// The page extension: WebKit loads it into each of its web processes from
// the bundle. In an isolated world of the top frame it runs our own scripts:
// the relay of the page's bridge requests, the watcher of the user's acts in
// the top document, and the paint probe. Their messages go to the window as
// GVariants (see gtk/page_messages.hpp).
//
// Everything here runs on the web process's main thread, inside WebKit's
// callbacks, and must never throw.

#include "gtk/page_messages.hpp"

#include "generated/paint_probe_js.hpp"
#include "generated/top_document_js.hpp"

#include <webkit2/webkit-web-extension.h>

#include <initializer_list>
#include <string_view>

namespace velmorant {
namespace {

// Given to the relay when the window cannot answer (it went, or its process
// ended), in the form of the window's own failures.
constexpr const char* no_answer = R"({"ok":false,"error":"the window did not answer"})";

// Calls `function` (a script file of the form `(argument) => ...`:
// top_document.js, paint_probe.js) with `argument`.
void call_with(JSCContext* context, std::string_view function, JSCValue* argument) {
    JSCValue* callable = jsc_context_evaluate(context, function.data(), static_cast<gssize>(function.size()));
    JSCValue* result = jsc_value_function_call(callable, JSC_TYPE_VALUE, argument, G_TYPE_NONE);
    if (result) g_object_unref(result);
    g_object_unref(callable);
}

void on_answer(GObject* page, GAsyncResult* result, gpointer data) noexcept {
    auto* done = static_cast<JSCValue*>(data);
    WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, nullptr);
    GVariant* parameters = reply ? webkit_user_message_get_parameters(reply) : nullptr;
    bool text = parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING);
    JSCValue* called = jsc_value_function_call(
        done, G_TYPE_STRING, text ? g_variant_get_string(parameters, nullptr) : no_answer, G_TYPE_NONE);
    if (called) g_object_unref(called);
    if (reply) g_object_unref(reply);
    g_object_unref(done);
}

void post(const char* url, const char* body, JSCValue* done, gpointer page) noexcept {
    if (!jsc_value_is_function(done)) return;
    WebKitUserMessage* message =
        webkit_user_message_new(bridge_message, g_variant_new("(ss)", url ? url : "", body ? body : ""));
    webkit_web_page_send_message_to_view(WEBKIT_WEB_PAGE(page), message, nullptr, on_answer, g_object_ref(done));
}

void act(gboolean acted, gpointer page) noexcept {
    WebKitUserMessage* message = webkit_user_message_new(activation_message, g_variant_new_boolean(acted));
    webkit_web_page_send_message_to_view(WEBKIT_WEB_PAGE(page), message, nullptr, nullptr, nullptr);
}

void leaving(const char* url, gpointer page) noexcept {
    WebKitUserMessage* message = webkit_user_message_new(leaving_message, g_variant_new_string(url ? url : ""));
    webkit_web_page_send_message_to_view(WEBKIT_WEB_PAGE(page), message, nullptr, nullptr, nullptr);
}

// A function of the page's world that calls `callback` with arguments of
// `types` and `owner`, an object it keeps until the engine collects it (once
// its document is gone).
JSCValue* new_function(JSCContext* context, const char* name, GCallback callback, gpointer owner,
                       std::initializer_list<GType> types) {
    return jsc_value_new_functionv(context, name, callback, g_object_ref(owner), g_object_unref, G_TYPE_NONE,
                                   static_cast<guint>(types.size()), const_cast<GType*>(types.begin()));
}

// The page keeps the script context of its top document in our world, for
// the window's messages; each new top document replaces it.
constexpr const char* top_context_key = "velmorant-top-context";

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) noexcept {
    if (!webkit_frame_is_main_frame(frame)) return;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* host = jsc_value_new_object(context, nullptr, nullptr);
    JSCValue* post_method =
        new_function(context, "post", G_CALLBACK(post), page, {G_TYPE_STRING, G_TYPE_STRING, JSC_TYPE_VALUE});
    JSCValue* act_method = new_function(context, "act", G_CALLBACK(act), page, {G_TYPE_BOOLEAN});
    JSCValue* leaving_method = new_function(context, "leaving", G_CALLBACK(leaving), page, {G_TYPE_STRING});
    jsc_value_object_set_property(host, "post", post_method);
    jsc_value_object_set_property(host, "act", act_method);
    jsc_value_object_set_property(host, "leaving", leaving_method);
    call_with(context, top_document_js, host);
    g_object_unref(leaving_method);
    g_object_unref(act_method);
    g_object_unref(post_method);
    g_object_unref(host);
    g_object_set_data_full(G_OBJECT(page), top_context_key, context, g_object_unref);
}

void painted(gpointer message) noexcept {
    webkit_user_message_send_reply(WEBKIT_USER_MESSAGE(message), webkit_user_message_new(paint_probe_message, nullptr));
}

gboolean on_window_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) noexcept {
    if (g_strcmp0(webkit_user_message_get_name(message), paint_probe_message) != 0) return FALSE;
    // Without a top document yet the message goes unanswered, which the
    // window takes as painted: there is nothing to wait for.
    auto* context = static_cast<JSCContext*>(g_object_get_data(G_OBJECT(page), top_context_key));
    if (!context) return FALSE;
    JSCValue* tell = new_function(context, "painted", G_CALLBACK(painted), message, {});
    call_with(context, paint_probe_js, tell);
    g_object_unref(tell);
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) noexcept {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_window_message), nullptr);
}

}  // namespace
}  // namespace velmorant

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    using namespace velmorant;
    // Lives as long as the process.
    WebKitScriptWorld* world = webkit_script_world_new_with_name(page_world_name);
    g_signal_connect(world, "window-object-cleared", G_CALLBACK(on_window_object_cleared), nullptr);
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
