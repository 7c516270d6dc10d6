/*
 * Offers a downloaded update for a restart and installs it if the user agrees. prompt_install
 * reads the pending release under its lock, decides whether a prompt the user did not ask for may
 * show, and uses the prompting flag so only one such alert is open at a time. On Restart Now the
 * update is taken out of pending, and install runs it through the updater inside the install work
 * that the exit path waits for. It then restarts on success, or explains the failure.
 */
#include "update/update.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "runtime/main_window_service.hpp"
#include "update/update_environment.hpp"
#include "update/update_mode.hpp"
#include "update/updates.hpp"

#include <fmt/format.h>

namespace velmorant {
namespace {

using namespace std::chrono_literals;

// Once a day: a prompt the user did not ask for waits this long after the last one.
constexpr auto prompt_pause = 86400s;
// In automatic mode the alert answers button 0, Restart Now, after this delay.
constexpr auto automatic_answer_after = 2s;
constexpr std::string_view fixed_message =
    "Restarting takes a few seconds. Your mail and your projects stay as they are.";

std::string prompt_message(const std::optional<std::string>& notes) {
    std::string trimmed_notes = notes ? trimmed(*notes) : std::string();
    // Notes that are only white space show just the fixed text.
    if (trimmed_notes.empty()) return std::string(fixed_message);
    return fmt::format("{}\n\n{}", trimmed_notes, fixed_message);
}

bool main_window_focused(const AppHandle& app) {
    std::optional<Window> window = app.window(app.state<MainWindowService>().label);
    return window && window->is_focused();
}

// The prompt may show now: the window has the focus and no prompt showed in
// the last 24 hours.
bool may_prompt_unasked(const AppHandle& app, Updates& updates) {
    if (!main_window_focused(app)) return false;
    std::optional<Instant> last = updates.last_prompt.copy();
    // With no earlier prompt, the wait counts as long enough.
    return !last || app.clock().now() - *last >= prompt_pause;
}

std::expected<void, UpdaterError> install_pending(const AppHandle& app, const PendingUpdate& update) {
    using Kind = UpdaterError::Kind;
    BundleLocation location = location_of(app);
    if (location.kind != BundleLocation::Kind::Bundle)
        return std::unexpected(UpdaterError{Kind::Other, "this copy is not in an application bundle"});
    if (!update.archive) return std::unexpected(UpdaterError{Kind::Other, "the update's file has gone"});
    // If the updater cannot be made, its own error returns here, before any install work starts.
    auto updater = app.state<UpdateEnvironment>().make_updater(app, 30s);
    if (!updater) return std::unexpected(std::move(updater.error()));
    // This error stays in place when run_install does not run the task.
    std::expected<void, UpdaterError> installed =
        std::unexpected(UpdaterError{Kind::Other, "the install was stopped as Velmorant quits"});
    // The exit path waits for this, so a quit never leaves a half-made copy.
    app.state<Updates>().work.run_install([&](std::stop_token stop) {
        // The stop token lets the exit path cut the install short.
        installed = (*updater)->install(update.release, *update.archive, location.bundle, std::move(stop));
    });
    return installed;
}

void install(const AppHandle& app, const PendingUpdate& update) {
    const std::string& version = update.release.version;
    std::expected<void, UpdaterError> installed = install_pending(app, update);
    if (installed) {
        log("{} is in place", version);
        app.restart();
        return;
    }
    log("{} could not be put in place: {}", version, installed.error().text);
    // Moving elsewhere would not help a full disk.
    std::string_view advice = installed.error().kind == UpdaterError::Kind::DiskFull
                                  ? "Free some space on the disk, then choose Check for Updates… again."
                                  : "If this keeps happening: quit Velmorant, move it to the Applications folder and "
                                    "open it from there.";
    ask_user(app, "Velmorant could not update itself",
             fmt::format("Version {} could not be put in place, so this one stays as it is. ({})\n\n{}", version,
                         installed.error().text, advice),
             {"OK"});
}

}  // namespace

void prompt_install(const AppHandle& app, bool by_user) {
    Updates& updates = app.state<Updates>();
    auto offered = updates.pending.with_lock([](const std::optional<PendingUpdate>& pending) {
        return pending ? std::optional(std::pair(pending->release.version, pending->release.notes)) : std::nullopt;
    });
    if (!offered) return;
    bool automatic = update_mode() == UpdateMode::Now;
    if (!by_user && !automatic && !may_prompt_unasked(app, updates)) return;
    // exchange returns the old flag, so a second caller returns at once while an alert is open.
    if (updates.prompting.exchange(true)) return;
    // The time is recorded before the alert shows, so a prompt the user asked for also delays the
    // next unasked one by a day.
    updates.last_prompt.set(app.clock().now());
    std::optional<AlertTimeout> timeout;
    if (automatic) timeout = AlertTimeout{automatic_answer_after, 0};
    size_t choice = ask_user(app, fmt::format("Velmorant {} is ready", offered->first), prompt_message(offered->second),
                             {"Restart Now", "Later"}, timeout);
    updates.prompting.store(false);
    // Any other index means Later, a closed alert, or one that could not show, since ask_user then
    // answers the last button.
    if (choice != 0) return;
    // The update is taken only now, so a declined prompt leaves it pending for the next offer. If
    // it was taken elsewhere in the meantime, this gives none.
    std::optional<PendingUpdate> update = updates.pending.take();
    if (update) install(app, *update);
}

void install_prompt_thread(const AppHandle& app) { prompt_install(app, false); }

}  // namespace velmorant
