/*
 * Reads the process's command line and executable path from /proc/self and offers the arguments,
 * the URL-shaped arguments and the working directory to the rest of the program. command_line() is
 * the shared source: launch_arguments() drops its first element, and relaunch_self() passes it
 * whole to execv together with the executable path that running_executable() resolves once and
 * caches.
 */
#include "runtime/launch_arguments.hpp"

#include "base/fatal.hpp"
#include "base/file_text.hpp"
#include "base/system_error.hpp"

#include <cerrno>
#include <filesystem>
#include <unistd.h>

namespace velmorant {
namespace {

std::vector<std::string> command_line() {
    // The kernel ends each argument with a NUL. If the file cannot be read, the text is empty and
    // no arguments come back.
    std::string all = read_file("/proc/self/cmdline").value_or("");
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        // "a\0\0b\0" yields "a", "", "b": empty arguments are kept, and the trailing NUL adds no
        // extra element because start then equals the size.
        parts.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool is_scheme_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
}

// "scheme:" of at least two characters, so "C:\x" style paths are no URL.
bool looks_like_url(const std::string& text) {
    size_t colon = text.find(':');
    // A colon at index 0 or 1 is refused, so "C:\x" and ":x" are not URLs, while "ab:x" passes.
    if (colon == std::string::npos || colon < 2) return false;
    char first = text[0];
    if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) return false;
    for (size_t i = 1; i < colon; ++i) {
        if (!is_scheme_char(text[i])) return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> launch_arguments() {
    std::vector<std::string> parts = command_line();
    // The first element is the program name as it was started.
    if (!parts.empty()) parts.erase(parts.begin());
    return parts;
}

std::string current_directory() {
    std::error_code error;
    auto path = std::filesystem::current_path(error);
    return error ? std::string() : path.string();
}

std::vector<std::string> urls_among(const std::vector<std::string>& args) {
    std::vector<std::string> urls;
    for (const std::string& arg : args) {
        if (looks_like_url(arg)) urls.push_back(arg);
    }
    return urls;
}

const std::expected<std::string, std::string>& running_executable() {
    // A function-local static is initialised once, even with concurrent first calls, so the
    // symlink is read only on the first call.
    static const std::expected<std::string, std::string> path = []() -> std::expected<std::string, std::string> {
        std::error_code error;
        auto resolved = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error) return std::unexpected(error.message());
        return resolved.string();
    }();
    return path;
}

const std::string& executable_path() {
    static const std::string none;
    return running_executable() ? *running_executable() : none;
}

void relaunch_self() {
    std::vector<std::string> args = command_line();
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    // The pointers refer into `args`, which stays alive until execv replaces the process.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(executable_path().c_str(), argv.data());
    // execv returns only on failure, so reaching this line always means the restart did not
    // happen.
    fatal("Velmorant could not restart: " + system_error_text(errno));
}

}  // namespace velmorant
