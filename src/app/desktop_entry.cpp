#include "app/desktop_entry.hpp"

#include "base/program_search.hpp"

#include <cstdlib>

namespace velmorant {
namespace {

namespace fs = std::filesystem;

// Characters that make an Exec argument need quotes.
constexpr std::string_view reserved_characters = " \t\n\"'\\><~|&;$*?#()`";
// Characters escaped with a backslash inside quotes.
constexpr std::string_view quote_escaped_characters = "\"`$\\";

std::optional<fs::path> absolute_folder(const char* variable) {
    const char* value = std::getenv(variable);
    if (!value || !*value) return std::nullopt;
    fs::path folder(value);
    // Relative entries are invalid and ignored.
    return folder.is_absolute() ? std::optional(folder) : std::nullopt;
}

std::optional<fs::path> resolve_in(const fs::path& folder, std::string_view id) {
    std::error_code error;
    if (fs::is_regular_file(folder / id, error)) return folder / id;
    // Each "-" may stand for a subfolder.
    for (size_t dash = id.find('-'); dash != std::string_view::npos; dash = id.find('-', dash + 1)) {
        fs::path subfolder = folder / id.substr(0, dash);
        if (dash == 0 || !fs::is_directory(subfolder, error)) continue;
        if (auto found = resolve_in(subfolder, id.substr(dash + 1))) return found;
    }
    return std::nullopt;
}

std::string_view trim(std::string_view text) {
    size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) return {};
    size_t end = text.find_last_not_of(" \t\r");
    return text.substr(start, end - start + 1);
}

// The raw value of `key` in the group "Desktop Entry".
std::optional<std::string_view> desktop_entry_value(std::string_view text, std::string_view key) {
    bool in_group = false;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            in_group = line == "[Desktop Entry]";
            continue;
        }
        size_t equals = line.find('=');
        if (!in_group || equals == std::string_view::npos) continue;
        if (trim(line.substr(0, equals)) == key) return trim(line.substr(equals + 1));
    }
    return std::nullopt;
}

// The escapes of string values: \s \n \t \r \\.
std::string unescape_string_value(std::string_view value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (char next = value[++i]) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        default:
            out += '\\';
            out += next;
        }
    }
    return out;
}

// The first argument of an unescaped Exec value, with "%%" made "%".
std::string first_argument(std::string_view exec) {
    size_t i = exec.find_first_not_of(' ');
    std::string argument;
    if (i == std::string_view::npos) return argument;
    if (exec[i] != '"') {
        argument = exec.substr(i, exec.find(' ', i) - i);
    } else {
        for (++i; i < exec.size() && exec[i] != '"'; ++i) {
            bool escaped = exec[i] == '\\' && i + 1 < exec.size() &&
                           quote_escaped_characters.find(exec[i + 1]) != std::string_view::npos;
            argument += exec[escaped ? ++i : i];
        }
    }
    for (size_t percent = argument.find("%%"); percent != std::string::npos; percent = argument.find("%%", percent + 1)) {
        argument.erase(percent, 1);
    }
    return argument;
}

}  // namespace

std::optional<fs::path> user_applications_folder() {
    if (auto data_home = absolute_folder("XDG_DATA_HOME")) return *data_home / "applications";
    if (auto home = absolute_folder("HOME")) return *home / ".local/share/applications";
    return std::nullopt;
}

std::optional<fs::path> user_icon_folder() {
    auto applications = user_applications_folder();
    if (!applications) return std::nullopt;
    return applications->parent_path() / "icons/hicolor/128x128/apps";
}

std::vector<fs::path> applications_folders() {
    std::vector<fs::path> folders;
    if (auto user = user_applications_folder()) folders.push_back(*user);
    const char* variable = std::getenv("XDG_DATA_DIRS");
    std::string_view dirs = variable && *variable ? variable : "/usr/local/share/:/usr/share/";
    while (!dirs.empty()) {
        size_t end = dirs.find(':');
        fs::path dir(dirs.substr(0, end));
        if (dir.is_absolute()) folders.push_back(dir / "applications");
        dirs.remove_prefix(end == std::string_view::npos ? dirs.size() : end + 1);
    }
    return folders;
}

std::optional<fs::path> find_desktop_entry(std::string_view id) {
    // An ID names a file inside the folders, never a way out of them.
    if (id.empty() || id.find('/') != std::string_view::npos || id == "." || id == "..") return std::nullopt;
    for (const fs::path& folder : applications_folders()) {
        if (auto found = resolve_in(folder, id)) return found;
    }
    return std::nullopt;
}

std::optional<fs::path> exec_program(std::string_view text) {
    auto exec = desktop_entry_value(text, "Exec");
    if (!exec) return std::nullopt;
    return find_program(first_argument(unescape_string_value(*exec)));
}

std::string exec_argument(std::string_view argument) {
    std::string quoted;
    bool needs_quotes = argument.find_first_of(reserved_characters) != std::string_view::npos;
    if (needs_quotes) quoted += '"';
    for (char c : argument) {
        if (needs_quotes && quote_escaped_characters.find(c) != std::string_view::npos) quoted += '\\';
        quoted += c;
        if (c == '%') quoted += '%';
    }
    if (needs_quotes) quoted += '"';

    std::string value;
    for (char c : quoted) {
        switch (c) {
        case '\\': value += "\\\\"; break;
        case '\n': value += "\\n"; break;
        case '\t': value += "\\t"; break;
        case '\r': value += "\\r"; break;
        default: value += c;
        }
    }
    return value;
}

}  // namespace velmorant
