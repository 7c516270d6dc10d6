#pragma once

#include "runtime/app.hpp"
#include "runtime/updater.hpp"

#include <chrono>
#include <expected>
#include <functional>
#include <string>

namespace velmorant {

// What the updater needs from the program around it, registered as a
// managed record before the application is built. Any thread.
struct UpdateShell {
    // The running executable's path, "" when unknown.
    std::function<std::string()> executable_path;
    // A fresh updater for one check, with the given request time-out.
    std::function<std::expected<Updater, UpdaterError>(const AppHandle&, std::chrono::seconds)> make_updater;
};

// The shell for the real program: the running executable and the
// compiled-in updater settings.
UpdateShell default_update_shell();

}  // namespace velmorant
