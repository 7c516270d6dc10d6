#pragma once

#include <fmt/format.h>

#include <iterator>
#include <string_view>
#include <type_traits>

namespace velmorant {

// The name every log line of ours begins with.
inline constexpr std::string_view product_name = "Velmorant";

// Writes `line` and a newline to standard error, so lines from different
// threads never interleave. Thread-safe, and never waits for the reader of
// standard error: what it cannot take now is held (up to a bound) and
// written first by the next call; beyond the bound lines are dropped, and
// their count is written once the reader takes lines again. The line goes
// out as it is: also for lines that are not ours, such as the backend's.
void log_line(std::string_view line);

// Waits a moment for held lines to be written: before the process ends.
// Answers whether all were.
bool flush_log();

// Writes `bytes` to standard error as they are, with a newline when they
// end a line: for the pieces of a long line of the backend's.
void log_bytes(std::string_view bytes, bool ends_line);

// A log line's text after the product name. Checked when compiled: a text
// that begins with the name itself would say it twice.
template <class... Args>
struct LogText {
    fmt::format_string<Args...> format;

    template <class Text>
        requires std::is_convertible_v<const Text&, std::string_view>
    consteval LogText(const Text& text) : format(text) {
        if (std::string_view(text).starts_with(product_name)) throw "a log text begins after the product name";
    }
};

// Writes "Velmorant <text>" as one line, as log_line() does.
template <class... Args>
void log(LogText<std::type_identity_t<Args>...> text, Args&&... args) {
    fmt::memory_buffer line;
    fmt::format_to(std::back_inserter(line), "{} ", product_name);
    fmt::format_to(std::back_inserter(line), text.format, std::forward<Args>(args)...);
    log_line(std::string_view(line.data(), line.size()));
}

// The same for standard output, where the backend's ordinary output goes.
void print_line(std::string_view line);

}  // namespace velmorant
