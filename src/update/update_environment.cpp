/*
 * Builds the update environment of the real program. It uses the running executable's path and a
 * folder test that also requires an atomic rename exchange to work in that folder. Updaters are
 * built from the app's configured settings and running version for the linux-x86_64 target.
 * Relaunch is started detached.
 */
#include "update/update_environment.hpp"

#include "runtime/launch_arguments.hpp"
#include "update/system_programs.hpp"
#include "update/updates.hpp"

#include <cstdlib>

namespace velmorant {

std::vector<std::filesystem::path> default_application_folders() {
    // An unset or empty HOME adds nothing, so the list starts with /Applications and holds at most
    // two folders.
    std::vector<std::filesystem::path> folders{"/Applications"};
    const char* home = std::getenv("HOME");
    if (home && *home) folders.push_back(std::filesystem::path(home) / "Applications");
    return folders;
}

UpdateEnvironment default_update_environment() {
    return UpdateEnvironment{
        .executable_path = [] { return executable_path(); },
        // A place without the atomic exchange cannot be replaced either: a
        // swap by two renames could leave no bundle there.
        .folder_writable =
            [](const std::filesystem::path& folder) { return folder_writable(folder) && exchange_works_in(folder); },
        .make_updater = [](const AppHandle& app,
                           std::chrono::seconds timeout) -> std::expected<std::unique_ptr<Updater>, UpdaterError> {
            return build_updater(updater_settings(app.context().config), app.package_info().version,
                                 UpdaterOptions{.request_timeout = timeout, .ca_file = {}, .target = "linux-x86_64"});
        },
        .application_folders = [] { return default_application_folders(); },
        .start_relaunch = [](const SpawnOptions& command) { return start_detached(command); },
    };
}

}  // namespace velmorant
