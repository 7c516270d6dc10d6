#pragma once

#include "runtime/app.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velmorant {

// Main thread, during setup. The framework's default menu bar with "Check
// for Updates…" and "Settings…" added to the application submenu, installed
// as the application's menu.
std::expected<void, std::string> build_app_menu(const AppHandle& app);

// Puts "Check for Updates…" at position 1 of the bar's first entry, and
// "Settings…" and a separator at 3 and 4, when that entry is a submenu;
// otherwise leaves the bar as it is.
std::expected<void, std::string> add_app_menu_items(const AppHandle& app, const Menu& bar);

// Main thread, during setup. The envelope in the status area with its menu:
// "Open Velmorant", "Check for Updates…", a separator, "Quit Velmorant".
std::expected<void, std::string> create_status_item(const AppHandle& app);

// Main thread: the menu-event listeners. Each ignores the other's ids.
void handle_menu_event(const AppHandle& app, const MenuEvent& event);
void handle_mail_menu_event(const AppHandle& app, const MenuEvent& event);

// The mail action an item id names ("mail:" and the action, which may be
// empty), or nothing.
std::optional<std::string_view> mail_action_of(std::string_view id);

}  // namespace velmorant
