#include "base/log.hpp"

#include <cerrno>
#include <string>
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
    const char* data = buffer.data();
    size_t left = buffer.size();
    while (left > 0) {
        ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
}

}  // namespace

void log_line(std::string_view line) { write_whole_line(STDERR_FILENO, line); }

void print_line(std::string_view line) { write_whole_line(STDOUT_FILENO, line); }

}  // namespace velmorant
