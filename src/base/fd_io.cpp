/*
 * Retry loops over raw read and write. They start again after EINTR and stop at end of file, on an
 * error, or when a write makes no progress.
 */
#include "base/fd_io.hpp"

#include <cerrno>
#include <unistd.h>

namespace velmorant {

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0 && errno == EINTR) continue;
        // A write that returns 0 would otherwise loop forever.
        if (written <= 0) return false;
        data.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

std::string read_all(int fd) {
    std::string text;
    char buffer[16384];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // End of file and a read error both end the text, and the caller cannot tell them apart.
        if (got <= 0) return text;
        text.append(buffer, static_cast<size_t>(got));
    }
}

}  // namespace velmorant
