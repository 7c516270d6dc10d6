#pragma once

#include <fmt/format.h>

#include <string_view>

namespace velmorant {

// Writes `line` and a newline to standard error with a single write, so lines
// from different threads never interleave. Thread-safe.
void log_line(std::string_view line);

template <class... Args>
void log(fmt::format_string<Args...> format, Args&&... args) {
    log_line(fmt::format(format, std::forward<Args>(args)...));
}

// The same for standard output, where the backend's ordinary output goes.
void print_line(std::string_view line);

}  // namespace velmorant
