#pragma once

#include "runtime/app.hpp"

namespace velmorant {

// Starts the desktop's notification settings program, when it has one, and
// reaps it on one of the application's workers; a program that cannot start is ignored.
// The running desktop's ($XDG_CURRENT_DESKTOP) programs are preferred. Any
// thread.
void open_notification_settings(const AppHandle& app);

}  // namespace velmorant
