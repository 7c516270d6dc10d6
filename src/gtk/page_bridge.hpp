#pragma once

#include "desktop/window.hpp"
#include "gtk/gobject_holders.hpp"

#include <webkit2/webkit2.h>

namespace velmorant {

// Carries the page's bridge requests to the window's delegate, one answer per
// request.
//
// The page extension's relay lives in an isolated script world of the top
// frame alone: no page script, and no subframe, can reach it. The page's
// bridge object (the runtime's bridge script, top frame only) hands each
// request to the relay through a DOM event on the top document; the relay
// sends it with the address of its own document, the top frame's current
// one, and hands the answer back the same way. A subframe of another origin
// cannot touch the top document, so it never borrows the page's rights.
// Main thread only.
class PageBridge {
public:
    PageBridge(WebKitWebView* view, WindowDelegate& delegate);
    ~PageBridge();
    PageBridge(const PageBridge&) = delete;
    PageBridge& operator=(const PageBridge&) = delete;

private:
    static gboolean on_message(WebKitWebView*, WebKitUserMessage* message, gpointer self) noexcept;
    void deliver(WebKitUserMessage* message);

    WindowDelegate& delegate_;
    SignalConnections connections_;
};

}  // namespace velmorant
