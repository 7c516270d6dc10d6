#pragma once

#include "runtime/window.hpp"

namespace velmorant {

// The margins of every printed page, in points, on all four sides. Each
// print starts from the desktop's settings with these margins on a copy of
// its own; the shared settings are left alone.
inline constexpr double print_margin_points = 43.0;

// Main thread: the work that `print_mail` posts. Prints what `window`'s web
// view shows.
void print_on_main_thread(const Window& window);

// Main thread. Runs the print operation of the window's web view, modal for
// the window; the outcome (printed, saved, cancelled) is not observed.
void print_webview(const Window& window);

}  // namespace velmorant
