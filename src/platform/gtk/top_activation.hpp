#pragma once

#include "platform/gtk/gobject_holders.hpp"

#include <webkit2/webkit2.h>

namespace velmorant {

// Whether the user has just acted in the top document of a web view: a
// click or a form sent there. WebKitGTK 4.1 tells whether a navigation was
// started by a user gesture, but not which frame navigates; a gesture that
// follows such an act in the top document is the top document's. Clicks
// inside a frame never reach the top document, and moving the focus into a
// frame (or away) forgets the act. The page extension's watcher, in an
// isolated world of the top frame, reports both before the navigation they
// start is decided: its messages and the navigation's travel in order on
// the one connection to the web process. Main thread only.
class TopActivation {
public:
    explicit TopActivation(WebKitWebView* view);
    ~TopActivation();
    TopActivation(const TopActivation&) = delete;
    TopActivation& operator=(const TopActivation&) = delete;

    // Answers whether the user acted in the top document since the last
    // call, and forgets it: one act starts at most one navigation.
    bool take();

private:
    static gboolean on_message(WebKitWebView*, WebKitUserMessage* message, gpointer self) noexcept;

    bool acted_ = false;
    SignalConnections connections_;
};

}  // namespace velmorant
