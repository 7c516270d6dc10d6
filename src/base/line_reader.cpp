#include "base/line_reader.hpp"

#include "base/system_error.hpp"
#include "base/utf8.hpp"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace velmorant {

bool LineReader::take_line(std::string& line) {
    const char* begin = buffer_.data() + start_;
    const void* newline = std::memchr(begin, '\n', end_ - start_);
    if (!newline) {
        line.append(begin, end_ - start_);
        start_ = end_ = 0;
        return false;
    }
    size_t length = static_cast<const char*>(newline) - begin;
    line.append(begin, length);
    start_ += length + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

std::expected<std::optional<std::string>, std::string> LineReader::next() {
    std::string line;
    bool have_partial = false;
    for (;;) {
        if (start_ < end_) {
            if (take_line(line)) return line;
            have_partial = true;
        }
        if (eof_) {
            if (!have_partial) return std::nullopt;
            return line;
        }
        ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(system_error_text(errno));
        }
        if (got == 0) eof_ = true;
        start_ = 0;
        end_ = static_cast<size_t>(got);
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
