#pragma once

// Starts test programs as real processes and reads their output lines.

#include "base/child_process.hpp"
#include "base/line_reader.hpp"

#include "../support/temp_folder.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace velmorant::testing {

inline std::string program_path(const std::string& name) { return std::string(VELMORANT_PROGRAMS_DIR) + "/" + name; }

// Reads one line from `fd`, waiting at most `timeout` for it to begin; none
// at the end of the stream or on time-out.
std::optional<std::string> read_line_within(int fd, std::chrono::milliseconds timeout);

// Waits for the child to end within `timeout`; its raw status, or none.
std::optional<int> wait_within(ChildProcess& child, std::chrono::milliseconds timeout);

}  // namespace velmorant::testing
