#pragma once

#include "desktop/alerts.hpp"
#include "runtime/app.hpp"
#include "update/updates.hpp"
#include "updater/updater.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmorant {

// Main thread, once at setup: the automatic checks, when the copy runs from
// a bundle and VELMORANT_UPDATE is not "off".
void start_update_schedule(const AppHandle& app);
// Main thread: a check the user asked for, on a thread of its own.
void spawn_update_check(const AppHandle& app);

// Any thread: whether the automatic checks run at all (a bundle, and
// VELMORANT_UPDATE not "off").
bool update_schedule_wanted(const AppHandle& app);

// The exit path (main thread): ends the schedule's wait and stops an install
// in progress, waiting until it has ended.
void stop_update_work(const AppHandle& app);

// Any thread: where the running copy lives.
BundleLocation location_of(const AppHandle& app);

// Background threads only. One check, its download, and its answer.
void check_for_update(const AppHandle& app, bool by_user);
// The schedule thread's body: 5 s, then a check every 21600 s after the
// last one ended; returns once stop_update_work() was called.
void update_schedule_thread(const AppHandle& app);
// The text users see for an updater error.
std::string describe_update_error(UpdaterError error);

// Background threads only. Offers the waiting update for a restart.
void prompt_install(const AppHandle& app, bool by_user);
// Thread body: prompt_install(app, false).
void install_prompt_thread(const AppHandle& app);

// Background threads only. Offers to copy this copy, which cannot update
// itself where it lies, into an Applications folder and to continue from
// there. Unless `forced`, offered once per run.
void offer_move_to_applications(const AppHandle& app, const std::optional<std::string>& version, bool forced);
// Any thread. Starts the copy at `bundle` once this process has gone and
// ends this one; false, with this copy running on, when that cannot start.
bool relaunch_from(const AppHandle& app, const std::filesystem::path& bundle);

// Background threads only, never the main thread: shows a modal alert there
// and answers the chosen button's index; the last button when it could not
// be shown. A time-out answers `answer` when nobody chose in time.
struct AlertTimeout {
    Duration after;
    size_t answer = 0;
};
size_t ask_user(const AppHandle& app, std::string title, std::string message, std::vector<std::string> buttons,
                std::optional<AlertTimeout> timeout = std::nullopt);

}  // namespace velmorant
