/*
 * Builds the pop-down's shell record, whose window service is open_in_main_window.
 */
#include "app/notch_shell.hpp"

#include "app/main_window_actions.hpp"

namespace velmorant {

std::shared_ptr<NotchShell> make_notch_shell() {
    return std::make_shared<NotchShell>(NotchShell{.open_in_main_window = open_in_main_window});
}

}  // namespace velmorant
