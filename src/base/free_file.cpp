#include "base/free_file.hpp"

#include "base/system_error.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>

namespace velmorant {
namespace {

// Enough for any real folder; a folder this full is refused rather than
// searched for ever.
constexpr int max_tries = 10000;

// "report.pdf" → ("report", ".pdf"); a leading dot starts no extension.
std::pair<std::string, std::string> split_extension(const std::string& name) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {name, ""};
    return {name.substr(0, dot), name.substr(dot)};
}

}  // namespace

std::string file_name_part(std::string_view name) {
    size_t slash = name.rfind('/');
    std::string last(slash == std::string_view::npos ? name : name.substr(slash + 1));
    if (last.empty() || last == "." || last == "..") return "download";
    return last;
}

std::expected<std::filesystem::path, std::string> move_to_free_name(const std::filesystem::path& file,
                                                                    const std::filesystem::path& folder,
                                                                    std::string_view name) {
    std::string wanted = file_name_part(name);
    auto [stem, extension] = split_extension(wanted);
    for (int number = 0; number < max_tries; ++number) {
        std::filesystem::path path =
            folder / (number == 0 ? wanted : fmt::format("{} ({}){}", stem, number, extension));
        // RENAME_NOREPLACE refuses any existing name, a link too, in one
        // step: nothing can be planted between a check and the move.
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return path;
        if (errno != EEXIST) {
            return std::unexpected(
                fmt::format("cannot move {} to {}: {}", file.string(), path.string(), system_error_text(errno)));
        }
    }
    return std::unexpected(fmt::format("no free name for {} in {}", wanted, folder.string()));
}

std::expected<std::filesystem::path, std::string> create_private_folder(const std::filesystem::path& parent,
                                                                        std::string_view prefix) {
    std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) {
        return std::unexpected(
            fmt::format("cannot make a folder in {}: {}", parent.string(), system_error_text(errno)));
    }
    return std::filesystem::path(pattern);
}

}  // namespace velmorant
