#include "update/update.hpp"

#include "base/log.hpp"
#include "update/dotted_version.hpp"
#include "update/system_programs.hpp"
#include "update/update_shell.hpp"
#include "update/updates.hpp"

#include <fmt/format.h>
#include <unistd.h>

namespace velmorant {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view move_message =
    "This copy runs from the disk image or from where it was downloaded, {} cannot update itself. Velmorant can "
    "move itself to the Applications folder and open from there. Your mail and projects stay as they are.";

bool agrees_to_move(const AppHandle& app, const std::optional<std::string>& version) {
    std::string title = version ? fmt::format("Velmorant {} is out", *version) : "Move Velmorant to Applications?";
    std::string message = fmt::format(fmt::runtime(move_message), version ? "so it" : "where it");
    return ask_user(app, std::move(title), std::move(message), {"Move to Applications", "Later"}) == 0;
}

// The bundle three levels above the executable; none when it has no name.
std::optional<fs::path> running_bundle(const std::string& executable) {
    if (executable.empty()) return std::nullopt;
    fs::path bundle = fs::path(executable).parent_path().parent_path().parent_path();
    if (bundle.filename().empty() || bundle.filename() == "/") return std::nullopt;
    return bundle;
}

// What became of one Applications folder.
struct FolderResult {
    bool handed_over = false;
    std::optional<std::string> copy_error;  // set when the copy failed
};

// Puts a fresh copy of `bundle` at `destination`; any copy there already
// is set aside until the new one is complete, and put back on failure.
std::expected<void, std::string> replace_copy(const fs::path& bundle, const fs::path& destination) {
    std::error_code ignored;
    fs::create_directories(destination.parent_path(), ignored);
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
        log("Velmorant is in {} already, and opens that one", destination.native());
        return {relaunch_from(app, destination), std::nullopt};
    }
    auto replaced = replace_copy(bundle, destination);
    if (!replaced) return {false, std::move(replaced.error())};
    log("Velmorant moved itself to {}", destination.native());
    return {relaunch_from(app, destination), std::nullopt};
}

}  // namespace

void offer_move_to_applications(const AppHandle& app, std::optional<std::string> version, bool forced) {
    if (!forced && app.state<Updates>().move_offered.exchange(true)) return;
    if (!agrees_to_move(app, version)) return;
    UpdateShell& shell = app.state<UpdateShell>();
    std::optional<fs::path> bundle = running_bundle(shell.executable_path());
    if (!bundle) return;
    std::string last_error;
    for (const fs::path& folder : shell.application_folders()) {
        if (folder.empty()) continue;
        FolderResult result = move_into(app, *bundle, folder);
        if (result.handed_over) return;
        if (result.copy_error) last_error = std::move(*result.copy_error);
    }
    ask_user(app, "Velmorant could not move itself",
             fmt::format("Quit Velmorant, drag it to the Applications folder and open it from there. ({})", last_error),
             {"OK"});
}

bool relaunch_from(const AppHandle& app, const fs::path& bundle) {
    std::string program = fs::path(app.state<UpdateShell>().executable_path()).filename().native();
    if (!app.state<UpdateShell>().start_relaunch(relaunch_command(::getpid(), bundle, program))) return false;
    app.exit(0);
    return true;
}

}  // namespace velmorant
