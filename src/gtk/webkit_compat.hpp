#pragma once

// Everything that depends on the WebKitGTK version lives here, each with a
// note on when it can go.

#include "desktop/window.hpp"

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

// webkit_web_view_evaluate_javascript arrived in 2.40; Debian 12 ships 2.40
// and later through its security updates.
static_assert(WEBKIT_CHECK_VERSION(2, 40, 0), "WebKitGTK 4.1 at version 2.40 or later is required");

namespace velmorant {

// WebKitGTK does not say whether a navigation action will become a download
// (a link with a download attribute): it turns it into one only after the
// action was let through, and such a download belongs to the download rule
// alone. blob: and data: addresses do nothing before their content arrives,
// so their navigations are let through and decided at their response, which
// a download never gets. Can go when the navigation action tells.
inline bool decided_at_response(std::string_view url) { return url.starts_with("blob:") || url.starts_with("data:"); }

}  // namespace velmorant
