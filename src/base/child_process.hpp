#pragma once

#include "base/unique_fd.hpp"

#include <expected>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace velmorant {

struct SpawnOptions {
    std::string program{};                                  // path of the executable
    std::vector<std::string> args{};                        // arguments after argv[0]
    std::vector<std::pair<std::string, std::string>> env{}; // added to (or replacing in) our environment
    bool pipe_stdin = true;
    bool pipe_stdout = true;
    bool pipe_stderr = true;
};

// A started child process. The pipe ends are ours (close-on-exec); take them
// out to hand them to other owners. The destructor neither signals nor waits.
struct ChildProcess {
    pid_t pid = -1;
    UniqueFd stdin_write;
    UniqueFd stdout_read;
    UniqueFd stderr_read;

    // Raw wait status of a child that has ended, or none while it runs.
    std::expected<std::optional<int>, std::string> try_wait();
    // Blocks until the child ends; the raw wait status.
    std::expected<int, std::string> wait();
    std::expected<void, std::string> signal(int signo) const;

private:
    std::optional<int> status_;  // set once reaped, so a second wait answers again
};

// Starts `options.program` with posix_spawn. Streams that are not piped are
// inherited; no other descriptor reaches the child.
std::expected<ChildProcess, std::string> spawn_process(const SpawnOptions& options);

}  // namespace velmorant
