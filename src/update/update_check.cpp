/*
 * Runs update checks, both on a background schedule and when the user asks, and reports each
 * outcome. check_for_update gates every check on the shared Updates record. A requested stop ends
 * it, and a download already pending goes straight to the install prompt. The checking flag lets
 * one check run at a time, and user_asked carries a user's request over to whichever check answers
 * next. run_check asks a fresh updater for a newer release, downloads it when the bundle can be
 * swapped, and stores it as the pending update; answer then logs the result and shows a dialog
 * when someone asked. start_update_schedule removes what earlier installs left and starts the
 * schedule thread.
 */
#include "update/update.hpp"

#include "base/log.hpp"
#include "update/update_environment.hpp"
#include "update/update_mode.hpp"
#include "update/updates.hpp"

#include <fmt/format.h>

namespace velmorant {
namespace {

using namespace std::chrono_literals;

// The first check waits 5 s after the schedule thread starts and later ones follow every 21600 s
// (six hours); the thread returns as soon as a wait reports false.
constexpr auto first_check_delay = 5s;
constexpr auto check_interval = 21600s;
// Request time-out for each call the updater makes, and the download time-out set on the release
// just before it is fetched.
constexpr auto request_timeout = 30s;
constexpr auto download_timeout = 1800s;
constexpr std::string_view ending_text = "Velmorant is quitting or moving, so it fetches nothing.";

enum class Outcome { Failed, Newest, Downloaded, CannotBeReplaced };

struct CheckResult {
    Outcome outcome = Outcome::Failed;
    std::string text;  // the failure's text, or the release's version
};

// A path that is no bundle fails before any network work. A bundle whose folder cannot take a swap
// still learns the new version but downloads nothing, so the move offer can name that version.
CheckResult run_check(const AppHandle& app) {
    BundleLocation location = location_of(app);
    if (location.kind == BundleLocation::Kind::NotABundle)
        return {Outcome::Failed,
                "This copy of Velmorant is a build that is being worked on, and those do not update themselves."};
    auto updater = app.state<UpdateEnvironment>().make_updater(app, request_timeout);
    if (!updater) return {Outcome::Failed, describe_update_error(std::move(updater.error()))};
    log("looks for a newer version");
    auto found = (*updater)->check();
    if (!found) return {Outcome::Failed, describe_update_error(std::move(found.error()))};
    // An empty optional means no newer release exists, which answers Newest.
    if (!*found) return {Outcome::Newest, {}};
    Release release = std::move(**found);
    if (location.kind != BundleLocation::Kind::Bundle) return {Outcome::CannotBeReplaced, release.version};
    log("fetches version {}", release.version);
    release.download_timeout = download_timeout;
    // Nothing is fetched for a copy that is quitting or moving away.
    if (app.state<Updates>().work.stop_token().stop_requested()) return {Outcome::Failed, std::string(ending_text)};
    auto archive = (*updater)->download(release, location.bundle);
    if (!archive) return {Outcome::Failed, describe_update_error(std::move(archive.error()))};
    log("{} is fetched and checked", release.version);
    // The version is copied out before the release is moved into the pending record, since it is
    // still needed as the answer's text.
    std::string version = release.version;
    // Once this is set, later calls of check_for_update skip checking and go straight to the
    // install prompt.
    app.state<Updates>().pending.set(
        PendingUpdate{std::move(release), std::make_shared<DownloadFile>(std::move(*archive))});
    return {Outcome::Downloaded, version};
}

// asked only decides whether a dialog shows; Downloaded and CannotBeReplaced pass it on to their
// own prompts, which show them either way.
void answer(const AppHandle& app, const CheckResult& result, bool asked) {
    std::string running = app.package_info().version.to_string();
    switch (result.outcome) {
    case Outcome::Failed:
        log("could not look for a newer version: {}", result.text);
        if (asked) ask_user(app, "Velmorant could not look for a newer version", result.text, {"OK"});
        return;
    case Outcome::Newest:
        log("{} is the newest version", running);
        if (asked)
            ask_user(app, "Velmorant is up to date", fmt::format("You have the newest version, {}.", running), {"OK"});
        return;
    case Outcome::Downloaded: prompt_install(app, asked); return;
    case Outcome::CannotBeReplaced:
        log("{} is out, and this copy cannot be replaced where it is", result.text);
        offer_move_to_applications(app, result.text, asked);
        return;
    }
}

}  // namespace

// Network-shaped kinds share one message with the updater's raw text in brackets; Local and Other
// fall through and return the error's own text unchanged.
std::string describe_update_error(UpdaterError error) {
    using Kind = UpdaterError::Kind;
    switch (error.kind) {
    case Kind::NoEndpoints: return "This copy of Velmorant was not given an address to look at.";
    case Kind::ReleaseManifest:
    case Kind::Http:
    case Kind::DownloadRequest:
        return fmt::format("The place where new versions are kept did not answer. Is this computer online? ({})",
                           error.text);
    case Kind::DiskFull:
        return fmt::format(
            "The disk is full, so the new version could not be fetched. Free some space and try "
            "again. ({})",
            error.text);
    case Kind::Local:
    case Kind::Other: break;
    }
    return std::move(error.text);
}

void check_for_update(const AppHandle& app, bool by_user) {
    Updates& updates = app.state<Updates>();
    // After a quit or a hand-over to another copy, no check starts.
    if (updates.work.stop_token().stop_requested()) return;
    // A download that is already waiting is offered again rather than fetched twice.
    bool waiting = updates.pending.with_lock([](const auto& pending) { return pending.has_value(); });
    if (waiting) return prompt_install(app, by_user);
    // user_asked is set before the check slot is tried, so a check already running reads it when
    // it ends and answers this user too.
    if (by_user) updates.user_asked.store(true);
    // exchange(true) tests and takes the one-check slot in one atomic step: only the caller that
    // finds false runs a check.
    if (updates.checking.exchange(true)) {
        // The running check answers at its end; the user hears now that it runs.
        if (by_user)
            ask_user(app, "Velmorant is looking for a newer version",
                     "It is looking already and will say what it finds.", {"OK"});
        return;
    }
    CheckResult result = run_check(app);
    updates.checking.store(false);
    // exchange(false) hands the flag to this answer and clears it for the next check.
    bool asked = updates.user_asked.exchange(false);
    answer(app, result, asked);
}

// After the first delay, a copy sitting where it cannot be swapped is offered a move once, before
// the first check, with no version named.
void update_schedule_thread(const AppHandle& app) {
    Clock& clock = app.clock();
    std::stop_token stop = app.state<Updates>().work.stop_token();
    if (!clock.wait_for(first_check_delay, stop)) return;
    BundleLocation::Kind where = location_of(app).kind;
    if (where == BundleLocation::Kind::NotWritable) offer_move_to_applications(app, std::nullopt, false);
    while (!stop.stop_requested()) {
        check_for_update(app, false);
        if (!clock.wait_for(check_interval, stop)) return;
    }
}

void stop_update_work(const AppHandle& app) {
    // A program built without the updater has nothing to stop.
    if (Updates* updates = app.try_state<Updates>()) updates->work.stop_and_wait();
}

// Recomputed at every call from the environment's executable path and folder test; nothing is
// cached.
BundleLocation location_of(const AppHandle& app) {
    const UpdateEnvironment& environment = app.state<UpdateEnvironment>();
    return bundle_location(environment.executable_path(), environment.folder_writable);
}

// The schedule runs only for a real bundle and only when VELMORANT_UPDATE is not exactly "off".
bool update_schedule_wanted(const AppHandle& app) {
    return location_of(app).kind != BundleLocation::Kind::NotABundle && update_mode() != UpdateMode::Off;
}

void start_update_schedule(const AppHandle& app) {
    BundleLocation location = location_of(app);
    if (location.kind == BundleLocation::Kind::NotABundle) return;
    // Whatever an install cut short in an earlier run goes, schedule or not;
    // only a bundle that may be swapped can have left any. The names are
    // read now, before a check the user asks for can make new ones, and
    // removed on the thread, as they may be large.
    std::vector<std::filesystem::path> leftovers;
    if (location.kind == BundleLocation::Kind::Bundle) leftovers = install_leftovers(location.bundle);
    std::filesystem::path bundle = location.bundle;
    if (!update_schedule_wanted(app)) {
        if (!leftovers.empty())
            app.spawn("install clean-up", [bundle, leftovers] { recover_bundle_install(bundle, leftovers); });
        return;
    }
    // app, bundle and leftovers are captured by value so the thread owns them after this call
    // returns. The leftovers are removed before the first scheduled check begins.
    app.spawn("update schedule", [app, bundle, leftovers] {
        recover_bundle_install(bundle, leftovers);
        update_schedule_thread(app);
    });
}

void spawn_update_check(const AppHandle& app) {
    // The check runs with by_user set, so its answer always reaches a dialog.
    app.spawn("update check", [app] { check_for_update(app, true); });
}

}  // namespace velmorant
