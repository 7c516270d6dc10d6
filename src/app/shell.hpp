#pragma once

#include "base/child_process.hpp"
#include "base/locked.hpp"
#include "base/unique_fd.hpp"
#include "base/url.hpp"

#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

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
};

// How many lines of the backend's standard error the failure page may show.
inline constexpr size_t stderr_tail_lines = 12;

}  // namespace velmorant
