#pragma once

#include "base/unique_fd.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace velmorant {

struct SpawnOptions {
    std::string program{};                                   // path of the executable
    std::vector<std::string> args{};                         // arguments after argv[0]
    std::vector<std::pair<std::string, std::string>> env{};  // added to (or replacing in) our environment
    bool pipe_stdin = true;
    bool pipe_stdout = true;
    bool pipe_stderr = true;
    // The child leads a process group of its own, so everything it starts
    // can be signalled with it.
    bool own_process_group = false;
    // The child is killed (SIGKILL) when this process ends, however it ends.
    // The kernel ties that to the thread that started the child, so such
    // children are started from a thread that lives as long as the process.
    bool end_with_us = false;
};

// A started child process. The pipe ends are ours (close-on-exec); take them
// out to hand them to other owners. The destructor neither signals nor waits.
struct ChildProcess {
    pid_t pid = -1;
    UniqueFd stdin_write;
    UniqueFd stdout_read;
    UniqueFd stderr_read;
    // Readable once the process has ended (a pidfd); empty where the system
    // has none. Take it out to watch for the end on another thread.
    UniqueFd end_watch;

    // Raw wait status of a child that has ended, or none while it runs.
    std::expected<std::optional<int>, std::string> try_wait();
    // Blocks until the child ends; the raw wait status.
    std::expected<int, std::string> wait();
    std::expected<void, std::string> signal(int signo) const;
    // Signals the child's whole process group (spawned with
    // `own_process_group`). Only until the child is reaped: its zombie keeps
    // the group's id from being reused.
    std::expected<void, std::string> signal_group(int signo) const;
    // Whether the child has ended, without reaping it.
    std::expected<bool, std::string> has_ended() const;
    // Blocks until the child ends, without reaping it.
    std::expected<void, std::string> await_end() const;

private:
    std::optional<int> status_;  // set once reaped, so a second wait answers again
};

// Starts `options.program` (with posix_spawn, or fork and exec for
// `end_with_us`). Streams that are not piped are
// inherited; no other descriptor reaches the child.
std::expected<ChildProcess, std::string> spawn_process(const SpawnOptions& options);

// Makes this process the reaper of its descendants that lose their parent,
// so a child's descendants that left its process group still end up ours
// to end and reap rather than init's. Once per process; any thread.
void adopt_orphaned_descendants();

// The pids of this process's children whose environment (as it was when
// they were started) holds `entry` ("NAME=value"), leaving out those in the
// process groups `spared`.
std::vector<pid_t> children_started_with(std::string_view entry, const std::vector<pid_t>& spared);

}  // namespace velmorant
