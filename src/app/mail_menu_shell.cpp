/*
 * Assembles the mail menu's hooks from the main window actions, reading the backend origin from
 * Shell afresh on each call.
 */
#include "app/mail_menu_shell.hpp"

#include "app/shell.hpp"
#include "app/main_window_actions.hpp"

namespace velmorant {

std::shared_ptr<MailMenuShell> make_mail_menu_shell() {
    return std::make_shared<MailMenuShell>(MailMenuShell{
        .main_window_label = std::string(main_window_label),
        .backend_origin = [](const AppHandle& app) { return app.state<Shell>().origin.copy(); },
        .show_main_window = show_main_window,
        .same_origin = same_origin,
    });
}

}  // namespace velmorant
