#include "base/line_reader.hpp"

#include "base/system_error.hpp"
#include "base/utf8.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace velmorant {
namespace {

// Once the writer has ended, the pipe holds at most what it had written
// (a pipe buffer holds up to 1 MiB); more comes only from processes that
// inherited the pipe, and is not waited for.
constexpr size_t drain_limit = size_t{1} << 20;

}  // namespace

std::optional<std::string_view> LineReader::buffered_line() {
    const char* begin = buffer_.data() + start_;
    size_t unread = end_ - start_;
    size_t scan = std::min(unread, max_line_);  // a "\n" beyond ends a later piece
    const void* newline = scanned_ < scan ? std::memchr(begin + scanned_, '\n', scan - scanned_) : nullptr;
    if (!newline) {
        scanned_ = scan;
        bool too_long = unread >= max_line_;
        if (!too_long && (!eof_ || unread == 0)) return std::nullopt;
        size_t length = too_long ? max_line_ : unread;
        // A piece that ends in the "\r" of a CRLF keeps it; lines that long
        // are passed on as they came.
        piece_ = too_long || in_long_line_;
        line_ended_ = !too_long;
        in_long_line_ = too_long;
        start_ += length;
        scanned_ = 0;
        if (start_ == end_) start_ = end_ = 0;
        return std::string_view(begin, length);
    }
    size_t length = static_cast<size_t>(static_cast<const char*>(newline) - begin);
    start_ += length + 1;
    scanned_ = 0;
    piece_ = in_long_line_;
    line_ended_ = true;
    in_long_line_ = false;
    if (length > 0 && begin[length - 1] == '\r') --length;
    return std::string_view(begin, length);
}

std::expected<bool, std::string> LineReader::await_readable() {
    if (end_watch_ < 0) return true;
    pollfd fds[2] = {{fd_, POLLIN, 0}, {end_watch_, POLLIN, 0}};
    // Once the writer has ended, only what the pipe holds now is read.
    int wait = watch_fired_ ? 0 : -1;
    for (;;) {
        int ready = ::poll(fds, watch_fired_ ? 1 : 2, wait);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return std::unexpected(system_error_text(errno));
        if (fds[0].revents != 0) return watch_fired_ ? drain_left_ > 0 : true;
        if (watch_fired_) return false;
        if (fds[1].revents != 0) {
            watch_fired_ = true;
            drain_left_ = drain_limit;
            wait = 0;
        }
    }
}

std::expected<bool, std::string> LineReader::fill() {
    if (eof_) return false;
    if (start_ == end_) {
        start_ = end_ = scanned_ = 0;
    } else if (start_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
    }
    if (end_ == buffer_.size())
        buffer_.resize(
            std::min(buffer_.size() * 2, std::max(max_line_, buffer_.size())));  // a line longer than the buffer
    for (;;) {
        auto readable = await_readable();
        if (!readable) return std::unexpected(readable.error());
        if (!*readable) {
            eof_ = true;
            return false;
        }
        size_t room = buffer_.size() - end_;
        if (watch_fired_) room = std::min(room, drain_left_);
        ssize_t got = ::read(fd_, buffer_.data() + end_, room);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(system_error_text(errno));
        }
        if (got == 0) {
            eof_ = true;
            return false;
        }
        if (watch_fired_) drain_left_ -= static_cast<size_t>(got);
        end_ += static_cast<size_t>(got);
        return true;
    }
}

std::expected<std::optional<std::string>, std::string> LineReader::next() {
    for (;;) {
        if (std::optional<std::string_view> line = buffered_line()) return std::string(*line);
        if (eof_) return std::nullopt;
        if (auto more = fill(); !more) return std::unexpected(more.error());
    }
}

void for_each_utf8_line(int fd, const std::function<void(std::string& line)>& each) {
    LineReader reader(fd);
    for (;;) {
        auto line = reader.next();
        if (!line || !*line || !is_valid_utf8(**line)) return;
        each(**line);
    }
}

}  // namespace velmorant
