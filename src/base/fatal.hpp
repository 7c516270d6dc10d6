#pragma once

#include <string_view>

namespace velmorant {

// Exit status of a stop on a condition the program cannot handle.
inline constexpr int fatal_exit_status = 101;

// Writes `message` as one line on standard error and ends the process with
// status 101 without running destructors of other threads' objects.
[[noreturn]] void fatal(std::string_view message);

}  // namespace velmorant
