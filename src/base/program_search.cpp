/*
 * Resolves a program name to an executable path as a shell does. A name with a slash is checked as
 * given. Any other name is tried in each $PATH folder in turn, or in a default list when $PATH is
 * unset, and the first match wins.
 */
#include "base/program_search.hpp"

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace velmorant {
namespace {

constexpr std::string_view default_search_path = "/usr/local/bin:/usr/bin:/bin";

bool is_executable_file(const std::filesystem::path& path) {
    std::error_code error;
    // is_regular_file rules out directories, which access(X_OK) alone would accept; a stat error
    // simply yields false.
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::filesystem::path> find_program(std::string_view name) {
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string_view::npos) {
        std::filesystem::path path(name);
        return is_executable_file(path) ? std::optional(path) : std::nullopt;
    }
    const char* variable = std::getenv("PATH");
    std::string_view folders = variable ? std::string_view(variable) : default_search_path;
    while (true) {
        // With no ':' left, end is npos, so substr takes the rest and the loop stops after this
        // folder.
        size_t end = folders.find(':');
        std::string_view folder = folders.substr(0, end);
        // An empty entry is the working directory, as for the shell.
        std::filesystem::path candidate = std::filesystem::path(folder.empty() ? "." : folder) / name;
        if (is_executable_file(candidate)) return candidate;
        if (end == std::string_view::npos) return std::nullopt;
        folders.remove_prefix(end + 1);
    }
}

}  // namespace velmorant
