#pragma once

#include "desktop/menu.hpp"

#include <gtk/gtk.h>

#include <functional>

namespace velmorant {

// Main thread. Carries out a predefined item's action on `window` (the
// window whose menu bar holds it; the active window when null). Quit asks
// the application to quit through `request_quit`.
void perform_menu_role(const MenuEntrySpec& item, GtkWindow* window, const std::function<void()>& request_quit);

}  // namespace velmorant
