/*
 * Decides whether a mail-menu action may reach the main window's page now and, if so, sends it as
 * a page event. run_mail_action checks the id against mail_actions, then ready_main_window finds
 * the window by MainWindowService's label, raises it for "new" and "search", requires focus for
 * the rest except "check", and requires the backend's page.
 */
#include "mail_menu/mail_actions.hpp"

#include "runtime/main_window_service.hpp"
#include "runtime/page_scripts.hpp"

#include <algorithm>

namespace velmorant {
namespace {

// The main window need not be in front for these: they bring it there
// ("new", "search") or work in the background ("check").
bool needs_focus(std::string_view action) { return action != "new" && action != "search" && action != "check"; }

bool brings_window_forward(std::string_view action) { return action == "new" || action == "search"; }

}  // namespace

bool is_mail_action(std::string_view id) {
    return std::ranges::any_of(mail_actions, [id](const MailAction& action) { return action.id == id; });
}

std::optional<Window> ready_main_window(const AppHandle& app, std::string_view action) {
    const MainWindowService& main = app.state<MainWindowService>();
    std::optional<Window> window = app.window(main.label);
    if (!window) return std::nullopt;
    if (brings_window_forward(action)) {
        main.show(app);
    } else if (needs_focus(action) && !window->is_focused()) {
        return std::nullopt;
    }
    // Checked after show, so "new" and "search" still raise the window even when the page is not
    // the backend's and nothing is sent.
    if (!main.shows_backend_page(app)) return std::nullopt;
    return window;
}

void run_mail_action(const AppHandle& app, std::string_view action) {
    if (!is_mail_action(action)) return;
    std::optional<Window> window = ready_main_window(app, action);
    if (!window) return;
    window->evaluate_script(page_event_script("velmorant-mail", action));
}

}  // namespace velmorant
