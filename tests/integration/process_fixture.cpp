/*
 * Helpers for tests of child processes: one reads a single line from a descriptor within a
 * deadline, the other polls a child until it exits or time runs out.
 */
#include "process_fixture.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace velmorant::testing {

std::optional<std::string> read_line_within(int fd, std::chrono::milliseconds timeout) {
    // Byte by byte, so nothing beyond the line is consumed from the pipe.
    using Clock = std::chrono::steady_clock;
    std::string line;
    auto deadline = Clock::now() + timeout;
    for (;;) {
        // Rounding up means a sub-millisecond remainder still waits 1 ms; a past deadline becomes
        // 0.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd pfd{fd, POLLIN, 0};
        int ready = ::poll(&pfd, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
        // A failed poll, e.g. one interrupted by a signal, is simply retried.
        if (ready < 0) continue;
        if (ready == 0) {
            if (Clock::now() >= deadline) return std::nullopt;
            continue;
        }
        char c;
        // End of file or a read error returns empty and drops any partial line.
        if (::read(fd, &c, 1) <= 0) return std::nullopt;
        if (c == '\n') return line;
        // A line that has begun is read to its end.
        if (line.empty()) deadline = std::max(deadline, Clock::now() + std::chrono::seconds(5));
        line.push_back(c);
    }
}

std::optional<int> wait_within(ChildProcess& child, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        auto status = child.try_wait();
        // Returns only when a status is present; otherwise it sleeps 5 ms and polls again.
        if (status && *status) return **status;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
}

}  // namespace velmorant::testing
