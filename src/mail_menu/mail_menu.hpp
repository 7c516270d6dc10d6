#pragma once

#include "mail_menu/mail_state.hpp"
#include "runtime/app.hpp"

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmorant {

// The items whose state follows the page, as shared handles to the items the
// menus show. Registered once, at the end of build_mail_menu, and never
// changed after, so reading it needs no lock. "New Message", "Search Mail"
// and "Get New Mail" are not here: they stay as they are for the whole run.
struct MailMenu {
    MenuItem read_all;
    MenuItem reply;
    MenuItem reply_all;
    MenuItem forward;
    MenuItem read;
    MenuItem flag;
    MenuItem junk;
    MenuItem archive;
    MenuItem delete_;
    MenuItem print;
    MenuItem save_source;
};

// Main thread, during setup, before `bar` is installed. Adds the mail items
// to File and Edit (where the bar has them), puts "Mailbox" and "Message"
// just before "Window" (or at the end), registers the MailMenu record and
// adds `on_mail_event` as a menu-event listener. A menu error is returned and
// nothing is registered.
std::expected<void, std::string> build_mail_menu(const AppHandle& app, const Menu& bar,
                                                 MenuEventListener on_mail_event);

// The first top-level submenu of `bar` titled exactly `title`, or none.
std::optional<Submenu> find_top_submenu(const Menu& bar, std::string_view title);

// The index among `entries` (of every kind) of the first submenu titled
// exactly "Window", or none.
std::optional<size_t> find_window_submenu(const std::vector<MenuEntry>& entries);

// A disabled item with the id "mail:" + `action`; a malformed accelerator is
// an error.
std::expected<MenuItem, std::string> make_disabled_mail_item(const AppHandle& app, std::string_view action,
                                                             std::string_view label, std::string_view accelerator);

// Any thread. Enables the items and sets the three changing labels after the
// page's report; no state disables all eleven and restores the labels. Only
// the main window's page is heard, and only once the menu is built.
void apply_mail_state(const AppHandle& app, const Window& webview, const std::optional<MailState>& state);

// The page command `mail_menu_state`: reads `state`, applies it and answers
// null. A `state` that is no MailState is answered with the bridge's argument
// error and leaves the menu as it was. The command handler's thread.
void answer_mail_menu_state(const AppHandle& app, CommandRequest& request);

}  // namespace velmorant
