#pragma once

#include "platform/gtk/gobject_holders.hpp"
#include "platform/window.hpp"

#include <webkit2/webkit2.h>

namespace velmorant {

// Carries the page's bridge requests to the window's delegate, one answer per
// request.
//
// WebKit does not say which frame posted a script message, so the message
// handler lives in an isolated script world into which only the top frame's
// relay script is injected: no page script, and no subframe, can reach it.
// The page's bridge object (the runtime's bridge script, top frame only)
// hands each request to the relay through a DOM event on the top document;
// the relay posts it with the address of its own document, the top frame's
// current one, and hands the answer back the same way. A subframe of another
// origin cannot touch the top document, so it never borrows the page's
// rights. Main thread only.
class PageBridge {
public:
    PageBridge(WebKitUserContentManager* manager, WindowDelegate& delegate);
    ~PageBridge();
    PageBridge(const PageBridge&) = delete;
    PageBridge& operator=(const PageBridge&) = delete;

private:
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self) noexcept;
    void deliver(JSCValue* value, WebKitScriptMessageReply* reply);

    GObjectRef<WebKitUserContentManager> manager_;
    WindowDelegate& delegate_;
    SignalConnections connections_;
};

// The isolated world that holds the relay and the message handler, and the
// other scripts of our own: each world costs the web process a global
// object of its own, so they share this one.
inline constexpr const char* bridge_world = "velmorant-bridge";

}  // namespace velmorant
