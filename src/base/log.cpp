#include "base/log.hpp"

#include "base/fd_io.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmorant {
namespace {

void write_whole_line(int fd, std::string_view line) {
    std::string buffer;
    buffer.reserve(line.size() + 1);
    buffer.append(line);
    buffer.push_back('\n');
    // One write per line: a pipe takes up to PIPE_BUF bytes atomically, so
    // lines up to that size never mix with another thread's; a longer one
    // written in parts may.
    write_all(fd, buffer);
}

// Standard error as a sink that never makes its writer wait: a paused
// terminal or a log collector that reads slowly must not stop the program.
// What it cannot take now waits in a bounded buffer, written first by the
// next writer; beyond that, lines are dropped and counted, and the count is
// written once the sink takes lines again.
class ErrorSink {
public:
    void write(std::string_view bytes, bool ends_line) {
        std::lock_guard lock(mutex_);
        Opened opened(*this);
        drain();
        if (!pending_.empty() || dropped_ > 0) {
            hold(bytes, ends_line);
            drain();
            return;
        }
        size_t done = try_write(bytes);
        if (done < bytes.size()) {
            pending_.append(bytes.substr(done));
            if (ends_line) pending_.push_back('\n');
        } else if (ends_line && try_write("\n") == 0) {
            pending_.push_back('\n');
        }
    }

    // Waits up to `patience` for what is held to be written; answers
    // whether all of it was.
    bool flush(int patience_ms) {
        std::lock_guard lock(mutex_);
        Opened opened(*this);
        for (int waited = 0; waited < patience_ms; waited += 10) {
            drain();
            if (pending_.empty() && dropped_ == 0) return true;
            pollfd out{STDERR_FILENO, POLLOUT, 0};
            ::poll(&out, 1, 10);
        }
        return false;
    }

private:
    static constexpr size_t pending_limit = 256 * 1024;

    void hold(std::string_view bytes, bool ends_line) {
        if (pending_.size() + bytes.size() + 1 > pending_limit) {
            dropped_ += ends_line ? 1 : 0;
            mid_line_ = !ends_line;
            return;
        }
        if (mid_line_) {  // the rest of a line whose start was dropped
            mid_line_ = !ends_line;
            dropped_ += ends_line ? 1 : 0;
            return;
        }
        pending_.append(bytes);
        if (ends_line) pending_.push_back('\n');
    }

    // Writes what is held as far as the sink takes it, then the count of
    // lines dropped meanwhile.
    void drain() {
        if (!pending_.empty()) pending_.erase(0, try_write(pending_));
        if (!pending_.empty() || dropped_ == 0 || mid_line_) return;
        std::string notice =
            fmt::format("{} dropped {} log lines: standard error took them too slowly\n", product_name, dropped_);
        size_t done = try_write(notice);
        if (done == 0) return;
        dropped_ = 0;
        pending_.append(std::string_view(notice).substr(done));
    }

    // Writes without waiting; answers how many bytes went.
    size_t try_write(std::string_view bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t written =
                socket_ ? ::send(STDERR_FILENO, bytes.data() + done, bytes.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL)
                        : ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) break;
            done += static_cast<size_t>(written);
        }
        // A sink that is gone (EPIPE, EBADF) takes nothing ever: not held.
        if (done == 0 && errno != EAGAIN) return bytes.size();
        return done;
    }

    // Standard error for one call: a pipe or terminal is opened again for us
    // alone without blocking, leaving the shared description as it is. Not
    // kept, so standard error may be pointed elsewhere and its old reader
    // still sees its end.
    class Opened {
    public:
        explicit Opened(ErrorSink& sink) : sink_(sink) {
            struct stat target {};
            if (::fstat(STDERR_FILENO, &target) != 0) target = {};
            sink.socket_ = S_ISSOCK(target.st_mode);
            sink.fd_ = STDERR_FILENO;
            if (S_ISFIFO(target.st_mode) || S_ISCHR(target.st_mode)) {
                own_ = ::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
                if (own_ >= 0) sink.fd_ = own_;
            }
        }
        ~Opened() {
            sink_.fd_ = STDERR_FILENO;
            if (own_ >= 0) ::close(own_);
        }
        Opened(const Opened&) = delete;
        Opened& operator=(const Opened&) = delete;

    private:
        ErrorSink& sink_;
        int own_ = -1;
    };

    std::mutex mutex_;
    std::string pending_;
    size_t dropped_ = 0;
    bool mid_line_ = false;
    int fd_ = STDERR_FILENO;
    bool socket_ = false;
};

ErrorSink& error_sink() {
    // Never destroyed: threads may log until the process ends.
    static auto* sink = [] {
        auto* made = new ErrorSink();
        std::atexit([] { flush_log(); });
        return made;
    }();
    return *sink;
}

}  // namespace

void log_line(std::string_view line) { error_sink().write(line, true); }

void log_bytes(std::string_view bytes, bool ends_line) { error_sink().write(bytes, ends_line); }

bool flush_log() { return error_sink().flush(2000); }

void print_line(std::string_view line) { write_whole_line(STDOUT_FILENO, line); }

}  // namespace velmorant
