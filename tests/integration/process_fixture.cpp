#include "process_fixture.hpp"

#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace velmorant::testing {

TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmorant-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::optional<std::string> read_line_within(int fd, std::chrono::milliseconds timeout) {
    // Byte by byte, so nothing beyond the line is consumed from the pipe.
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
        char c;
        ssize_t got = ::read(fd, &c, 1);
        if (got <= 0) return std::nullopt;
        if (c == '\n') return line;
        line.push_back(c);
    }
}

std::optional<int> wait_within(ChildProcess& child, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        auto status = child.try_wait();
        if (status && *status) return **status;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
}

}  // namespace velmorant::testing
