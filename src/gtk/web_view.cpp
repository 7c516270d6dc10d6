/*
 * Builds a web view and adds the spec's bridge and init scripts to its user content manager, in
 * that order, for the top frame at document start.
 */
#include "gtk/web_view.hpp"

namespace velmorant {
namespace {

void add_top_frame_script(WebKitUserContentManager* manager, const std::string& source) {
    // An empty source adds no script.
    if (source.empty()) return;
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

}  // namespace

WebKitWebView* create_web_view(const WindowSpec& spec) {
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    // Sinks the floating reference so the caller owns a full one.
    g_object_ref_sink(view);
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
    add_top_frame_script(manager, spec.bridge_script);
    add_top_frame_script(manager, spec.init_script);
    return view;
}

}  // namespace velmorant
