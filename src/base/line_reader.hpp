#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmorant {

// Reads lines from a descriptor through an 8 KiB buffer. A line ends at "\n",
// with a "\r" right before it removed too; a last line without "\n" still
// counts. Lines may be of any length. Does not own the descriptor.
class LineReader {
public:
    static constexpr size_t buffer_size = 8192;

    explicit LineReader(int fd) : fd_(fd), buffer_(buffer_size) {}

    // The next line, none at the end of the stream, or the read error's text.
    std::expected<std::optional<std::string>, std::string> next();

private:
    bool take_line(std::string& line);

    int fd_;
    std::vector<char> buffer_;
    size_t start_ = 0;  // unread bytes are buffer_[start_, end_)
    size_t end_ = 0;
    bool eof_ = false;
};

// Calls `each` with every line of `fd` until the end of the stream. A read
// error or a line that is not valid UTF-8 ends the lines as well, silently.
void for_each_utf8_line(int fd, const std::function<void(std::string& line)>& each);

}  // namespace velmorant
