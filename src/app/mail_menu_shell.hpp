#pragma once

#include "mail_menu/mail_menu_shell.hpp"

#include <memory>

namespace velmorant {

// The shell's side of the mail menu: the main window, the backend's origin
// from `Shell`, and the window services. Registered before the build.
std::shared_ptr<MailMenuShell> make_mail_menu_shell();

}  // namespace velmorant
