#pragma once

#include "base/child_process.hpp"
#include "runtime/app.hpp"
#include "updater/updater.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace velmorant {

// What the updater needs from the program around it, registered as a
// managed record before the application is built. Any thread.
struct UpdateEnvironment {
    // The running executable's path, "" when unknown.
    std::function<std::string()> executable_path;
    // Whether the user may write in a folder (the bundle's, to swap it).
    std::function<bool(const std::filesystem::path&)> folder_writable;
    // A fresh updater for one check, with the given request time-out.
    std::function<std::expected<std::unique_ptr<Updater>, UpdaterError>(const AppHandle&, std::chrono::seconds)>
        make_updater;
    // The Applications folders a copy may move into, in the order tried.
    std::function<std::vector<std::filesystem::path>()> application_folders;
    // Starts the relaunch command and lets it run on; false when it could
    // not start.
    std::function<bool(const SpawnOptions&)> start_relaunch;
};

// "/Applications", then the folder Applications in HOME when HOME is set.
std::vector<std::filesystem::path> default_application_folders();

// The real program's: the running executable and the compiled-in updater
// settings.
UpdateEnvironment default_update_environment();

}  // namespace velmorant
