#pragma once

#include <expected>
#include <string>
#include <vector>

namespace velmorant {

// The process's own arguments after the program name, read from the kernel
// so no one has to thread argv through.
std::vector<std::string> launch_arguments();

// The working directory, or "" when it cannot be read.
std::string current_directory();

// The arguments that are absolute URLs, in their order (file paths are not).
std::vector<std::string> urls_among(const std::vector<std::string>& args);

// The path of the running executable, read once at start, or the system's
// text of why it could not be read.
const std::expected<std::string, std::string>& running_executable();
// The same path, or "" when it could not be read.
const std::string& executable_path();

// Replaces the process with a fresh start of its own executable and arguments.
[[noreturn]] void relaunch_self();

}  // namespace velmorant
