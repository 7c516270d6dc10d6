#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmorant {

// Reads lines from a descriptor through a buffer of 8 KiB to start with. A
// line ends at "\n", with a "\r" right before it removed too; a last line
// without "\n" still counts. Lines may be of any length: the buffer grows to
// hold the longest, or up to `max_line` bytes: a line longer than that is
// answered in pieces of at most `max_line` bytes as they arrive, so what the
// writer sends never grows the buffer beyond it. Does not own the
// descriptors.
//
// With an `end_watch` descriptor (a pidfd of the writer), the stream also
// ends once the watch is readable and what the pipe then holds has been
// read, so a process that inherited the pipe cannot keep it open for us.
class LineReader {
public:
    static constexpr size_t buffer_size = 8192;

    static constexpr size_t unbounded = static_cast<size_t>(-1);

    explicit LineReader(int fd, int end_watch = -1, size_t max_line = unbounded)
        : fd_(fd), end_watch_(end_watch), max_line_(max_line), buffer_(buffer_size) {}

    // The next line, none at the end of the stream, or the read error's text.
    std::expected<std::optional<std::string>, std::string> next();

    // The next line already in the buffer, valid until the next call; none
    // when `fill` must read first. At the end of the stream it answers the
    // unfinished last line once.
    std::optional<std::string_view> buffered_line();

    // Reads more into the buffer, waiting for it: false at the end of the
    // stream, or the read error's text.
    std::expected<bool, std::string> fill();

    // Whether the line `buffered_line` answered last is a piece of a line
    // longer than `max_line`, or the whole of one that fits.
    bool piece() const { return piece_; }
    // Whether it ended its line: false only for a piece that more follows.
    bool line_ended() const { return line_ended_; }

    // Whether the end watch fired, so the stream ended before its writers
    // all closed it.
    bool watch_fired() const { return watch_fired_; }

private:
    // Whether the pipe may be read: it is readable, or has been closed.
    std::expected<bool, std::string> await_readable();

    int fd_;
    int end_watch_;
    size_t max_line_;
    bool piece_ = false;
    bool line_ended_ = true;
    bool in_long_line_ = false;  // pieces of a long line were answered, its end was not
    std::vector<char> buffer_;
    size_t start_ = 0;  // unread bytes are buffer_[start_, end_)
    size_t end_ = 0;
    size_t scanned_ = 0;  // bytes from start_ on known to hold no "\n"
    bool eof_ = false;
    bool watch_fired_ = false;
    size_t drain_left_ = 0;  // what may still be read once the watch fired
};

// Calls `each` with every line of `fd` until the end of the stream. A read
// error or a line that is not valid UTF-8 ends the lines as well, silently.
// For reading what we trust (our own tools, tests).
void for_each_utf8_line(int fd, const std::function<void(std::string& line)>& each);

}  // namespace velmorant
