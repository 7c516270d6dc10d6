#pragma once

#include "desktop/window.hpp"

#include <webkit2/webkit2.h>

namespace velmorant {

// A new web view on the default web context, its page scripts in place: the
// runtime's bridge script, then the window's init script, each at document
// start in the top frame only. The caller owns the returned reference.
WebKitWebView* create_web_view(const WindowSpec& spec);

}  // namespace velmorant
