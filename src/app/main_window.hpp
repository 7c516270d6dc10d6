#pragma once

#include "runtime/app.hpp"

#include <expected>
#include <string>

namespace velmorant {

// The one window's background before the page paints, by appearance.
inline constexpr Rgba dark_background{20, 20, 20, 255};
inline constexpr Rgba light_background{255, 255, 255, 255};

// Main thread, once during setup. Builds the main window on the start page,
// paints and shows it, and records the start page in Shell.page.
std::expected<void, std::string> create_main_window(const AppHandle& app);

// Main thread. The main window's events: a close hides it (or closes the
// page's sheet), an appearance change repaints it.
void handle_main_window_event(const AppHandle& app, const Window& window, const WindowEvent& event);

// Main thread. The updater's part of those events: a close forgets when the
// restart prompt last showed; gaining the focus while an update waits
// offers it on a thread of its own.
void handle_update_window_event(const AppHandle& app, const WindowEvent& event);

}  // namespace velmorant
