/*
 * _Exit skips atexit handlers and static destructors, so the log is flushed first.
 */
#include "base/fatal.hpp"

#include "base/log.hpp"

#include <cstdlib>

namespace velmorant {

void fatal(std::string_view message) {
    log_line(message);
    flush_log();
    std::_Exit(fatal_exit_status);
}

}  // namespace velmorant
