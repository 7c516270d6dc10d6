#pragma once

#include "base/child_process.hpp"
#include "base/locked.hpp"
#include "base/unique_fd.hpp"
#include "base/url.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace velmorant {

// The shell's managed record. Each locked field is taken alone: no code
// holds two of these locks at once, nor one across a wait, a sleep, a thread
// start or a call into another module.
struct Shell {
    // The write end of the backend's standard input. Never written: closing
    // it asks the backend to stop.
    Locked<UniqueFd> lifeline;
    // The last lines of the current run's standard error, oldest first.
    Locked<std::deque<std::string>> stderr_tail;
    // The running backend, leader of its own process group, its pipe ends
    // and end watch already taken out. It stays here until a stop or the
    // report of its end takes it, so a stop always finds a live backend.
    Locked<std::optional<ChildProcess>> child;
    // The start page's address as the main window first loaded it.
    Locked<std::optional<Url>> page;
    // The backend's web origin, from its `ready` message.
    Locked<std::optional<Url>> origin;
    // The text of the backend's last `failed` message.
    Locked<std::optional<std::string>> last_error;

    // The identity of the current backend run: advanced by every start and by
    // every stop that is not the final quit (acquire-release add, acquire
    // load), so a report of an older run finds itself outdated.
    std::atomic<uint64_t> generation{0};
    // Set once when the application quits (release store, acquire load).
    std::atomic<bool> quitting{false};

    // One owner per run from spawn to reap: a start, a stop and a report
    // each decide on `generation`, `quitting` and the `child` under this
    // lock, so no report takes a newer run's backend and no start comes
    // after the quit. Taken before a field's lock, never while waiting.
    std::mutex lifecycle;
    // The process groups of backends not yet ended to the last process, so
    // the quit waits for every run, also one that a restart still stops.
    // Its lock is taken alone.
    struct Live {
        std::mutex mutex;
        std::condition_variable ended;
        std::vector<pid_t> groups;
    } live;
    // A restart is on its way: the requests that come meanwhile fold into it.
    std::atomic<bool> restart_pending{false};
};

// How many lines of the backend's standard error the failure page may show,
// and how many bytes they hold at most, together.
inline constexpr size_t stderr_tail_lines = 12;
inline constexpr size_t stderr_tail_bytes = 16 * 1024;

// The longest line of the backend's that is read whole: no message comes
// near it, and a longer line is passed on in pieces of this size.
inline constexpr size_t backend_line_limit = 1024 * 1024;

}  // namespace velmorant
