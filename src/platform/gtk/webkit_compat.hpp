#pragma once

// Everything that depends on the WebKitGTK version lives here, each with a
// note on when it can go.

#include "platform/window.hpp"

#include <webkit2/webkit2.h>

#include <string>

// Script message handlers with a reply and webkit_web_view_evaluate_javascript
// arrived in 2.40; Debian 12 ships 2.40 and later through its security updates.
static_assert(WEBKIT_CHECK_VERSION(2, 40, 0), "WebKitGTK 4.1 at version 2.40 or later is required");

namespace velmorant {

// WebKitGTK 4.1 asks one NAVIGATION_ACTION policy for the main frame and for
// subframes alike and does not say which frame navigates (the frame is known
// only to web process extensions). Every navigation action is therefore
// submitted as a top-frame one; the rules decide on the address alone, so the
// answer is the same. Can go when the UI-process API names the frame.
inline NavigationKind navigation_kind_of(WebKitPolicyDecisionType type) {
    return type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? NavigationKind::NewWindow
                                                                 : NavigationKind::TopFrame;
}

// At the start of a load the page itself began (a link, a script), WebKitGTK
// still reports the old address until the new one commits; the navigation
// that was just let through names the page that starts. Can go when the
// active URI follows page-initiated loads from their start.
inline std::string started_page_url(std::string last_allowed, std::string active_uri) {
    return last_allowed.empty() ? active_uri : last_allowed;
}

}  // namespace velmorant
