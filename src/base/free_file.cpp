#include "base/free_file.hpp"

#include "base/system_error.hpp"
#include "base/unique_fd.hpp"

#include <fmt/format.h>

#include <cerrno>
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

std::string last_component(std::string_view name) {
    size_t slash = name.rfind('/');
    std::string last(slash == std::string_view::npos ? name : name.substr(slash + 1));
    if (last.empty() || last == "." || last == "..") return "download";
    return last;
}

}  // namespace

std::expected<std::filesystem::path, std::string> create_free_file(const std::filesystem::path& folder,
                                                                   std::string_view name) {
    std::string wanted = last_component(name);
    auto [stem, extension] = split_extension(wanted);
    for (int number = 0; number < max_tries; ++number) {
        std::filesystem::path path =
            folder / (number == 0 ? wanted : fmt::format("{} ({}){}", stem, number, extension));
        // O_EXCL refuses any existing name, a link too, without following it.
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (fd) return path;
        if (errno != EEXIST) {
            return std::unexpected(fmt::format("cannot create {}: {}", path.string(), system_error_text(errno)));
        }
    }
    return std::unexpected(fmt::format("no free name for {} in {}", wanted, folder.string()));
}

}  // namespace velmorant
