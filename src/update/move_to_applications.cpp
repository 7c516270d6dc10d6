#include "update/update.hpp"

#include "base/bundle.hpp"
#include "base/log.hpp"
#include "base/outside_text.hpp"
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
    std::optional<std::string> copy_error;  // set when the copy failed
};

// Why the copy at `bundle` is not one to open, or nothing: every file it
// needs is there and its program starts as `version`.
std::optional<std::string> not_whole(const fs::path& bundle, std::string_view version) {
    if (auto complete = bundle_complete(bundle); !complete) return complete.error();
    if (auto starts = program_starts_as(bundle, version); !starts) return starts.error();
    return std::nullopt;
}

// Puts the copy made at `fresh` at `destination`: in one exchange with a copy
// there (which then goes with the staging folder), or by a rename where there
// is none. Where the filesystem has no exchange, the copy there is set aside
// until the new one has its name; this copy runs on from where it is, so an
// end between the two renames loses nothing the user had open.
std::expected<void, std::string> put_in_place(const fs::path& fresh, const fs::path& destination) {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(destination, error))) {
        fs::rename(fresh, destination, error);
        if (error) return std::unexpected(fmt::format("could not put the copy in place: {}", error.message()));
        return {};
    }
    if (exchange_entries(fresh, destination)) return {};
    fs::path set_aside = fs::path(destination).replace_extension("app.old");
    std::error_code ignored;
    fs::remove_all(set_aside, ignored);
    fs::rename(destination, set_aside, error);
    if (error) return std::unexpected(fmt::format("could not set the copy there aside: {}", error.message()));
    fs::rename(fresh, destination, error);
    if (error) {
        fs::rename(set_aside, destination, ignored);
        return std::unexpected(fmt::format("could not put the copy in place: {}", error.message()));
    }
    fs::remove_all(set_aside, ignored);
    return {};
}

// Puts a fresh, complete copy of `bundle` at `destination`. The copy is made
// in a locked hidden folder beside it and takes the name only once whole, so
// a copy cut short leaves no half-made bundle under that name.
std::expected<void, std::string> replace_copy(const fs::path& bundle, const fs::path& destination,
                                              std::string_view version) {
    std::error_code made;
    fs::create_directories(destination.parent_path(), made);
    // The copier's own text would hide why the folder is missing.
    if (made)
        return std::unexpected(
            fmt::format("could not make {}: {}", destination.parent_path().native(), made.message()));
    // What a killed move (or install) left there, unless a running copy
    // holds it, and an old copy an earlier move set aside.
    recover_bundle_install(destination, install_leftovers(destination));
    std::error_code ignored;
    fs::remove_all(fs::path(destination).replace_extension("app.old"), ignored);
    auto staging = StagingFolder::create(destination);
    if (!staging) return std::unexpected(staging.error());
    fs::path fresh = staging->path() / destination.filename();
    if (auto copied = copy_bundle(bundle, fresh); !copied) return copied;
    if (std::optional<std::string> broken = not_whole(fresh, version))
        return std::unexpected(fmt::format("the copy is not whole: {}", *broken));
    return put_in_place(fresh, destination);
}

FolderResult move_into(const AppHandle& app, const fs::path& bundle, const fs::path& folder) {
    fs::path destination = folder / bundle.filename();
    std::string running = app.package_info().version.to_string();
    std::optional<std::string> installed = installed_bundle_version(destination);
    if (installed && installed_new_enough(*installed, running)) {
        // Handing over to a copy that cannot start would leave nothing running.
        std::optional<std::string> broken = not_whole(destination, *installed);
        if (!broken) {
            log("is in {} already, and opens that one", outside_text(destination.native()));
            return {relaunch_from(app, destination), std::nullopt};
        }
        log("is in {} already, but that copy is not whole ({}), so it is replaced", outside_text(destination.native()),
            *broken);
    }
    auto replaced = replace_copy(bundle, destination, running);
    if (!replaced) return {false, outside_text(replaced.error())};
    log("moved itself to {}", outside_text(destination.native()));
    return {relaunch_from(app, destination), std::nullopt};
}

}  // namespace

void offer_move_to_applications(const AppHandle& app, const std::optional<std::string>& version, bool forced) {
    if (!forced && app.state<Updates>().move_offered.exchange(true)) return;
    if (!agrees_to_move(app, version)) return;
    UpdateEnvironment& environment = app.state<UpdateEnvironment>();
    std::optional<fs::path> bundle = bundle_of(environment.executable_path());
    if (!bundle) return;
    std::string last_error;
    for (const fs::path& folder : environment.application_folders()) {
        if (folder.empty()) continue;
        FolderResult result = move_into(app, *bundle, folder);
        if (result.handed_over) return;
        if (result.copy_error) last_error = std::move(*result.copy_error);
    }
    ask_user(app, "Velmorant could not move itself",
             fmt::format("Quit Velmorant, move it to the Applications folder and open it from there. ({})", last_error),
             {"OK"});
}

bool relaunch_from(const AppHandle& app, const fs::path& bundle) {
    std::string program = fs::path(app.state<UpdateEnvironment>().executable_path()).filename().native();
    if (!app.state<UpdateEnvironment>().start_relaunch(relaunch_command(::getpid(), bundle, program))) return false;
    app.state<Updates>().work.stop();
    app.exit(0);
    return true;
}

}  // namespace velmorant
