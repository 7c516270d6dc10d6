#pragma once

#include "notch/notch_shell.hpp"

#include <memory>

namespace velmorant {

// The shell's side of the pop-down: the window service that opens its
// target. Registered before the build.
std::shared_ptr<NotchShell> make_notch_shell();

}  // namespace velmorant
