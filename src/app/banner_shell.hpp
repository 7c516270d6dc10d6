#pragma once

#include "banner/banner_shell.hpp"

#include <memory>

namespace velmorant {

// The shell's side of notifications: the bundle test and the window
// services. Registered before the build.
std::shared_ptr<BannerShell> make_banner_shell();

}  // namespace velmorant
