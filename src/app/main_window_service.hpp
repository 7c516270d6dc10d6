#pragma once

#include "runtime/main_window_service.hpp"

#include <memory>

namespace velmorant {

// The main window as features see it: the label "main" and the actions of
// main_window_actions.hpp.
std::shared_ptr<MainWindowService> make_main_window_service();

}  // namespace velmorant
