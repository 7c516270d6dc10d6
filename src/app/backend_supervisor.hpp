#pragma once

#include "base/child_process.hpp"
#include "base/unique_fd.hpp"
#include "base/url.hpp"
#include "runtime/app.hpp"

#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <string>

namespace velmorant {

// Where the backend is found, as a managed record. Empty fields mean the
// real places: "velmorant-backend" beside our executable, and "server.mjs" in
// the resource folder. Tests point them elsewhere.
struct BackendLocation {
    std::optional<std::filesystem::path> program;
    std::optional<std::filesystem::path> resource_folder;
};

// Starts a new backend run. Every failure ends on the failure page. Any
// thread but the main one (it never blocks long, but the start-up runs it on
// a thread of its own).
void start_backend(const AppHandle& app);

// Stops the current backend, if any: closes the lifeline, sends SIGTERM to
// its process group, checks every 50 ms on the application's clock and
// sends SIGKILL after 5 s; once the backend has ended, whatever it left in
// its group is killed too. `quitting` marks the final stop, whose end no one
// reports. Any thread; returns once the backend has ended and is reaped.
void stop_backend(const AppHandle& app, bool quitting);

// The stdout reader's report that run `run` ended: the backend has ended, or
// (where its end cannot be watched) its output has. Ends what the backend
// left in its process group and reaps it; then shows the failure page
// unless the run is outdated, the application is quitting, or the backend
// exited with status 0 after `ready`. `errors_read` becomes ready when the
// run's standard error has been read to its end; the failure page waits a
// moment for it, so the backend's last words are on it.
void report_backend_exit(const AppHandle& app, uint64_t run, bool ready_seen,
                         const std::shared_future<void>& errors_read = {});

// Logs the failure, clears the dock badge and shows the start page with
// `message` as its `error` parameter.
void show_start_failure(const AppHandle& app, const std::string& message);

// Thread bodies.

// The start-up's backend thread.
void backend_start_thread(const AppHandle& app);
// Passes the backend's standard error through and keeps its last lines.
void read_backend_errors(const AppHandle& app, UniqueFd errors, UniqueFd backend_end = {});
// "Try again": stops the backend, shows the start page (`page`, as recorded
// in the shell) and starts a new run.
void restart_backend(const AppHandle& app, std::optional<Url> page);
// Waits for `child` so it leaves no zombie.
void reap_child(ChildProcess child);

// Starts a thread that reaps `child`.
void spawn_reaper(const AppHandle& app, ChildProcess child);

}  // namespace velmorant
