#pragma once

// Captures what the process writes on one of its descriptors (standard
// output or error) through a pipe, while the test runs. When the capture
// ends, what it caught is written to the original descriptor as well, so a
// failing test still shows it.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace velmorant::testing {

class CapturedOutput {
public:
    explicit CapturedOutput(int fd) : fd_(fd), original_(::fcntl(fd, F_DUPFD_CLOEXEC, 3)) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
        ::dup2(ends[1], fd_);
        ::close(ends[1]);
        reader_ = std::thread([this, read_end = ends[0]] {
            char buffer[4096];
            for (;;) {
                ssize_t got = ::read(read_end, buffer, sizeof buffer);
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) break;
                std::lock_guard lock(mutex_);
                text_.append(buffer, static_cast<size_t>(got));
            }
            ::close(read_end);
        });
    }

    ~CapturedOutput() { end(); }

    // Restores the descriptor and echoes what was caught.
    void end() {
        if (!reader_.joinable()) return;
        ::dup2(original_, fd_);
        reader_.join();
        std::string caught = text();
        for (size_t done = 0; done < caught.size();) {
            ssize_t written = ::write(original_, caught.data() + done, caught.size() - done);
            if (written <= 0) break;
            done += static_cast<size_t>(written);
        }
        ::close(original_);
    }

    bool capturing() const { return reader_.joinable(); }

    std::string text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }

    std::vector<std::string> lines() const {
        std::vector<std::string> all;
        std::istringstream stream(text());
        for (std::string line; std::getline(stream, line);) all.push_back(line);
        return all;
    }

    bool contains(const std::string& piece) const { return text().find(piece) != std::string::npos; }

    // Waits until `piece` has been caught.
    bool await(const std::string& piece, std::chrono::seconds timeout = std::chrono::seconds(20)) const {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!contains(piece)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

private:
    int fd_;
    int original_;
    mutable std::mutex mutex_;
    std::string text_;
    std::thread reader_;
};

}  // namespace velmorant::testing
