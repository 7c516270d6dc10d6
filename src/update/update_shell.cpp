/*
 * Builds the UpdateShell for the real program and wraps the runtime's Updater behind the
 * ReleaseUpdater interface the update module calls. make_updater builds an Updater from the app's
 * configured settings and running version, for the linux-x86_64 target with the given request
 * time-out. It either passes that build's error on unchanged or moves the Updater into a
 * RuntimeUpdater, which forwards check, download and install to it one for one. This shell's
 * folder test checks write access only; it does not test whether an atomic exchange works in the
 * folder.
 */
#include "update/update_shell.hpp"

#include "runtime/launch_arguments.hpp"
#include "update/system_programs.hpp"
#include "update/updates.hpp"

#include <cstdlib>

namespace velmorant {
namespace {

class RuntimeUpdater final : public ReleaseUpdater {
public:
    // The Updater is taken by value and moved in, so each RuntimeUpdater owns its own Updater for
    // as long as make_updater's unique_ptr lives.
    explicit RuntimeUpdater(Updater updater) : updater_(std::move(updater)) {}

    std::expected<std::optional<Release>, UpdaterError> check() override { return updater_.check(); }
    std::expected<DownloadFile, UpdaterError> download(const Release& release,
                                                       const std::filesystem::path& bundle) override {
        return updater_.download(release, bundle);
    }
    std::expected<void, UpdaterError> install(const Release& release, const std::filesystem::path& archive,
                                              const std::filesystem::path& bundle, std::stop_token stop) override {
        // The stop token is passed straight through, so the caller's stop source governs when the
        // install stops.
        return updater_.install(release, archive, bundle, std::move(stop));
    }

private:
    Updater updater_;
};

}  // namespace

std::vector<std::filesystem::path> default_application_folders() {
    std::vector<std::filesystem::path> folders{"/Applications"};
    const char* home = std::getenv("HOME");
    if (home && *home) folders.push_back(std::filesystem::path(home) / "Applications");
    return folders;
}

UpdateShell default_update_shell() {
    return UpdateShell{
        .executable_path = [] { return executable_path(); },
        .folder_writable = [](const std::filesystem::path& folder) { return folder_writable(folder); },
        .make_updater =
            [](const AppHandle& app, std::chrono::seconds timeout)
            -> std::expected<std::unique_ptr<ReleaseUpdater>, UpdaterError> {
            auto updater =
                Updater::build(updater_settings(app.context().config), app.package_info().version,
                               UpdaterOptions{.request_timeout = timeout, .ca_file = {}, .target = "linux-x86_64"});
            if (!updater) return std::unexpected(std::move(updater.error()));
            return std::make_unique<RuntimeUpdater>(std::move(*updater));
        },
        .application_folders = [] { return default_application_folders(); },
        .start_relaunch = [](const SpawnOptions& command) { return start_detached(command); },
    };
}

}  // namespace velmorant
