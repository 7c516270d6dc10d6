#pragma once

// What the window's web view and the page extension say to each other. WebKit
// loads the extension (web_extension/page_extension.cpp) into every web
// process; it keeps our own scripts in an isolated world of the top frame and
// carries their messages as GVariants, so the window's process never starts a
// JavaScript engine of its own to read them.

namespace velmorant {

// The isolated world of the top frame that holds our own scripts: each world
// costs the web process a global object of its own, so they share this one.
inline constexpr const char* page_world_name = "velmorant-bridge";

// Page to window: a bridge request, "(ss)" (the top document's address, the
// request's body); the reply carries the answer's text, "s".
inline constexpr const char* bridge_message = "velmorant-bridge";

// Page to window: the user acted in the top document ("b", true: a click or a
// form sent) or the top window lost the focus (false).
inline constexpr const char* activation_message = "velmorant-activation";

// Page to window: the top document is about to go to an address ("s"), as
// the page script announces it.
inline constexpr const char* leaving_message = "velmorant-leaving";

// Window to page: replied to once the page's next frame has been painted.
inline constexpr const char* paint_probe_message = "velmorant-paint-probe";

// The folder, inside the bundle's Contents, that WebKit loads the extension
// from, and the extension's file there.
inline constexpr const char* page_extension_folder = "web-process";
inline constexpr const char* page_extension_file = "velmorant-page.so";

}  // namespace velmorant
