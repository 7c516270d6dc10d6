#include "update/update.hpp"

#include "base/bundle.hpp"
#include "base/log.hpp"
#include "update/dotted_version.hpp"
#include "update/system_programs.hpp"
#include "update/update_environment.hpp"
#include "update/updates.hpp"

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <unistd.h>

namespace velmorant {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view move_message =
    "This copy runs from a folder it may not change, {} cannot update itself. Velmorant can move itself to the "
    "Applications folder and open from there. Your mail and projects stay as they are.";

bool agrees_to_move(const AppHandle& app, const std::optional<std::string>& version) {
    std::string title = version ? fmt::format("Velmorant {} is out", *version) : "Move Velmorant to Applications?";
    std::string message = fmt::format(fmt::runtime(move_message), version ? "so it" : "where it");
    return ask_user(app, std::move(title), std::move(message), {"Move to Applications", "Later"}) == 0;
}

// What became of one Applications folder.
struct FolderResult {
    bool handed_over = false;
    bool stop = false;                      // the user was told why; no other folder is tried
    std::optional<std::string> copy_error;  // set when the copy failed
};

// Why the copy at `bundle` could not start, or nothing when it can.
std::optional<std::string> cannot_start(const fs::path& bundle, const std::string& program) {
    fs::path path = bundle / "Contents" / "MacOS" / program;
    std::error_code error;
    fs::file_status status = fs::status(path, error);
    if (error) return fmt::format("{}: {}", path.native(), error.message());
    if (!fs::is_regular_file(status)) return fmt::format("{} is not a program", path.native());
    if (::access(path.c_str(), X_OK) != 0) return fmt::format("{}: {}", path.native(), std::strerror(errno));
    return std::nullopt;
}

// Puts a fresh copy of `bundle` at `destination`; any copy there already
// is set aside until the new one is complete, and put back on failure.
std::expected<void, std::string> replace_copy(const fs::path& bundle, const fs::path& destination) {
    std::error_code ignored;
    std::error_code made;
    fs::create_directories(destination.parent_path(), made);
    // The copier's own text would hide why the folder is missing.
    if (made) return std::unexpected(fmt::format("could not make {}: {}", destination.parent_path().native(), made.message()));
    fs::path set_aside = fs::path(destination).replace_extension("app.old");
    fs::remove_all(set_aside, ignored);
    bool was_there = fs::exists(fs::symlink_status(destination, ignored));
    std::error_code renamed;
    if (was_there) fs::rename(destination, set_aside, renamed);
    bool kept_aside = was_there && !renamed;
    auto copied = copy_bundle(bundle, destination);
    if (copied) {
        remove_quarantine(destination);
        fs::remove_all(set_aside, ignored);
        return {};
    }
    // An earlier copy that could not be set aside is left as it is: removing
    // the mixture would take the user's own copy with it.
    if (!was_there || kept_aside) fs::remove_all(destination, ignored);
    if (kept_aside) fs::rename(set_aside, destination, ignored);
    return copied;
}

FolderResult move_into(const AppHandle& app, const fs::path& bundle, const fs::path& folder) {
    fs::path destination = folder / bundle.filename();
    std::optional<std::string> installed = installed_bundle_version(destination);
    if (installed && installed_new_enough(*installed, app.package_info().version.to_string())) {
        // Handing over to a copy that cannot start would leave nothing running.
        std::string program = fs::path(app.state<UpdateEnvironment>().executable_path()).filename().native();
        if (std::optional<std::string> broken = cannot_start(destination, program)) {
            log("is in {} already, but that copy cannot start: {}", destination.native(), *broken);
            ask_user(app, "Velmorant could not open the other copy",
                     fmt::format("The copy in {} cannot start, so this one stays open. Remove that copy and try "
                                 "again. ({})",
                                 folder.native(), *broken),
                     {"OK"});
            return {.handed_over = false, .stop = true, .copy_error = std::nullopt};
        }
        log("is in {} already, and opens that one", destination.native());
        return {relaunch_from(app, destination), false, std::nullopt};
    }
    auto replaced = replace_copy(bundle, destination);
    if (!replaced) return {false, false, std::move(replaced.error())};
    log("moved itself to {}", destination.native());
    return {relaunch_from(app, destination), false, std::nullopt};
}

}  // namespace

void offer_move_to_applications(const AppHandle& app, std::optional<std::string> version, bool forced) {
    if (!forced && app.state<Updates>().move_offered.exchange(true)) return;
    if (!agrees_to_move(app, version)) return;
    UpdateEnvironment& environment = app.state<UpdateEnvironment>();
    std::optional<fs::path> bundle = bundle_of(environment.executable_path());
    if (!bundle) return;
    std::string last_error;
    for (const fs::path& folder : environment.application_folders()) {
        if (folder.empty()) continue;
        FolderResult result = move_into(app, *bundle, folder);
        if (result.handed_over || result.stop) return;
        if (result.copy_error) last_error = std::move(*result.copy_error);
    }
    ask_user(app, "Velmorant could not move itself",
             fmt::format("Quit Velmorant, move it to the Applications folder and open it from there. ({})", last_error),
             {"OK"});
}

bool relaunch_from(const AppHandle& app, const fs::path& bundle) {
    std::string program = fs::path(app.state<UpdateEnvironment>().executable_path()).filename().native();
    if (!app.state<UpdateEnvironment>().start_relaunch(relaunch_command(::getpid(), bundle, program))) return false;
    app.exit(0);
    return true;
}

}  // namespace velmorant
