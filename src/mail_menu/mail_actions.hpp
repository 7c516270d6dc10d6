#pragma once

#include "runtime/app.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace velmorant {

// One command of the mail menu. Its item's id is "mail:" and the action id;
// choosing it sends the action id to the page.
struct MailAction {
    std::string_view id;
    std::string_view label;        // at start; three labels follow the page's state
    std::string_view accelerator;  // empty for none
    bool enabled_at_start;
};

inline constexpr std::string_view mail_item_prefix = "mail:";

// The fourteen actions, in the order their items are made.
inline constexpr std::array<MailAction, 14> mail_actions{{
    {"new", "New Message", "CmdOrCtrl+N", true},
    {"search", "Search Mail", "CmdOrCtrl+F", true},
    {"check", "Get New Mail", "Shift+CmdOrCtrl+N", true},
    {"read-all", "Mark All as Read", "", false},
    {"reply", "Reply", "CmdOrCtrl+R", false},
    {"reply-all", "Reply All", "Shift+CmdOrCtrl+R", false},
    {"forward", "Forward", "Shift+CmdOrCtrl+F", false},
    {"read", "Mark as Unread", "Shift+CmdOrCtrl+U", false},
    {"flag", "Flag", "Shift+CmdOrCtrl+L", false},
    {"junk", "Move to Junk", "Shift+CmdOrCtrl+J", false},
    {"archive", "Archive", "Ctrl+Cmd+A", false},
    {"delete", "Delete", "CmdOrCtrl+Backspace", false},
    {"print", "Print…", "CmdOrCtrl+P", false},
    {"save-source", "Save Email to Downloads", "Shift+CmdOrCtrl+S", false},
}};

// Whether `id` is one of the fourteen action ids, compared exactly.
bool is_mail_action(std::string_view id);

// Main thread. The main window when `action` may be sent to it now: it must
// show a page of the backend's origin, and for every action but "new",
// "search" and "check" it must have the focus. "new" and "search" bring the
// window forward first, even when the answer is then none.
std::optional<Window> ready_main_window(const AppHandle& app, std::string_view action);

// Main thread. Sends `action` to the page as the event "velmorant-mail" when
// the main window is ready for it; other texts and unready windows are
// dropped without a word.
void run_mail_action(const AppHandle& app, std::string_view action);

}  // namespace velmorant
