#pragma once

#include "base/child_process.hpp"
#include "runtime/app.hpp"
#include "runtime/updater.hpp"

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

// The updater as this module drives it: the runtime's Updater in the
// program, a stand-in in tests. Every call blocks its background thread.
class ReleaseUpdater {
public:
    virtual ~ReleaseUpdater() = default;
    // A release newer than the running version, or none.
    virtual std::expected<std::optional<Release>, UpdaterError> check() = 0;
    // The archive in a file beside `bundle`, only once its signature held.
    virtual std::expected<DownloadFile, UpdaterError> download(const Release& release,
                                                               const std::filesystem::path& bundle) = 0;
    // Puts the release in place of the bundle at `bundle`; a stop before the
    // swap leaves the old bundle.
    virtual std::expected<void, UpdaterError> install(const Release& release, const std::filesystem::path& archive,
                                                      const std::filesystem::path& bundle, std::stop_token stop) = 0;
};

// What the updater needs from the program around it, registered as a
// managed record before the application is built. Any thread.
struct UpdateShell {
    // The running executable's path, "" when unknown.
    std::function<std::string()> executable_path;
    // Whether the user may write in a folder (the bundle's, to swap it).
    std::function<bool(const std::filesystem::path&)> folder_writable;
    // A fresh updater for one check, with the given request time-out.
    std::function<std::expected<std::unique_ptr<ReleaseUpdater>, UpdaterError>(const AppHandle&, std::chrono::seconds)>
        make_updater;
    // The Applications folders a copy may move into, in the order tried.
    std::function<std::vector<std::filesystem::path>()> application_folders;
    // Starts the relaunch command and lets it run on; false when it could
    // not start.
    std::function<bool(const SpawnOptions&)> start_relaunch;
};

// "/Applications", then the folder Applications in HOME when HOME is set.
std::vector<std::filesystem::path> default_application_folders();

// The shell for the real program: the running executable and the
// compiled-in updater settings.
UpdateShell default_update_shell();

}  // namespace velmorant
