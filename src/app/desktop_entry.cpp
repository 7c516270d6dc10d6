/*
 * Writes the program's own desktop entry and icons into the user's data folder, and reads other
 * programs' entries back. For writing, the executable's path is turned into an Exec argument
 * (quoted when needed, "%" doubled, then string-escaped); when it would need changes, a symlink
 * with a plain path is named instead. Every file is written through a temporary file and a rename.
 * Reading runs the other way: an ID is resolved across the applications folders, and the Exec
 * value is string-unescaped and unquoted before find_program is asked for its first argument.
 */
#include "app/desktop_entry.hpp"

#include "base/program_search.hpp"
#include "base/utf8.hpp"
#include "generated/app_icon_256_png.hpp"
#include "generated/app_icon_32_png.hpp"
#include "generated/app_icon_png.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <span>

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

// For "org-foo-bar.desktop" it tries folder/org-foo-bar.desktop, then folder/org/ with
// "foo-bar.desktop" (recursively), then folder/org-foo/ with "bar.desktop"; the first regular file
// wins.
std::optional<fs::path> resolve_in(const fs::path& folder, std::string_view id) {
    std::error_code error;
    if (fs::is_regular_file(folder / id, error)) return folder / id;
    // Each "-" may stand for a subfolder.
    for (size_t dash = id.find('-'); dash != std::string_view::npos; dash = id.find('-', dash + 1)) {
        fs::path subfolder = folder / id.substr(0, dash);
        // A leading dash would name an empty folder; a filesystem error counts the same as a
        // missing folder.
        if (dash == 0 || !fs::is_directory(subfolder, error)) continue;
        if (auto found = resolve_in(subfolder, id.substr(dash + 1))) return found;
    }
    return std::nullopt;
}

// "\r" is cut only at the end, so CRLF lines still match; an all-blank line gives an empty view.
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
        // Keys must match exactly once trimmed, so localized forms such as "Exec[de]" are passed
        // over; the first match wins.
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
        // Unknown escapes keep both characters, so an escaped quote inside an Exec value reaches
        // first_argument intact.
        default: out += '\\'; out += next;
        }
    }
    return out;
}

// The first argument of an unescaped Exec value, with "%%" made "%".
std::string first_argument(std::string_view exec) {
    size_t i = exec.find_first_not_of(' ');
    std::string argument;
    if (i == std::string_view::npos) return argument;
    // Without a later space, npos makes the length run past the end, so the rest is taken.
    if (exec[i] != '"') {
        argument = exec.substr(i, exec.find(' ', i) - i);
    } else {
        for (++i; i < exec.size() && exec[i] != '"'; ++i) {
            // Only the four characters exec_argument escapes lose their backslash; any other
            // backslash stays literal.
            bool escaped = exec[i] == '\\' && i + 1 < exec.size() &&
                           quote_escaped_characters.find(exec[i + 1]) != std::string_view::npos;
            argument += exec[escaped ? ++i : i];
        }
    }
    // Each pair becomes one: "a%%%%b" gives "a%%b", since the search resumes just past the kept
    // "%".
    for (size_t percent = argument.find("%%"); percent != std::string::npos;
         percent = argument.find("%%", percent + 1)) {
        argument.erase(percent, 1);
    }
    return argument;
}

// A string value's escapes: \\ \n \t \r.
std::string escaped_string_value(std::string_view text) {
    // Spaces stay as they are, so "\s" is never written; unescape_string_value undoes all four.
    std::string value;
    for (char c : text) {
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

std::string path_text(const fs::path& path) { return lossy_utf8(path.native()); }

// Writes beside the target, then renames, so no reader sees half a file.
std::optional<std::string> write_file_atomically(const fs::path& path, std::string_view text) {
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error) return fmt::format("cannot create {}: {}", path_text(path.parent_path()), error.message());
    fs::path temporary = path;
    // The process ID keeps two running copies from sharing one temporary file.
    temporary += fmt::format(".{}.tmp", ::getpid());
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << text;
        file.close();
        // Checked after close so a failed flush counts too; the partial file is then removed.
        if (!file) {
            fs::remove(temporary, error);
            return fmt::format("cannot write {}", path_text(temporary));
        }
    }
    fs::rename(temporary, path, error);
    if (!error) return std::nullopt;
    // Kept first because the cleanup below overwrites `error`.
    std::string reason = error.message();
    fs::remove(temporary, error);
    return fmt::format("cannot write {}: {}", path_text(path), reason);
}

template <size_t N>
std::string_view bytes_text(const std::array<uint8_t, N>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The sizes the theme has folders for; task bars and docks pick among them.
struct SizedIcon {
    std::string_view folder;
    std::string_view png;
};

std::array<SizedIcon, 3> app_icons() {
    return {{{"32x32", bytes_text(app_icon_32_png)},
             {"128x128", bytes_text(app_icon_png)},
             {"256x256", bytes_text(app_icon_256_png)}}};
}

// The link the entry names when the program's path needs quoting; none when
// the link's own path would need it too.
std::optional<fs::path> program_link(const fs::path& data_home) {
    // A fixed place under the data home, so its path needs quoting only when the data home's own
    // path does.
    fs::path link = data_home / "velmorant/bin/velmorant";
    if (exec_argument(link.native()) != link.native()) return std::nullopt;
    return link;
}

std::optional<std::string> point_link_at(const fs::path& link, const fs::path& executable) {
    std::error_code error;
    fs::create_directories(link.parent_path(), error);
    fs::path temporary = link;
    temporary += fmt::format(".{}.tmp", ::getpid());
    fs::remove(temporary, error);
    fs::create_symlink(executable, temporary, error);
    // The new link is renamed over the old one, so readers see the old target or the new one, not
    // a missing link.
    if (!error) fs::rename(temporary, link, error);
    if (!error) return std::nullopt;
    fs::remove(temporary, error);
    return fmt::format("cannot link {} to the program", path_text(link));
}

}  // namespace

std::string own_entry_text(const OwnEntry& entry, const fs::path& program) {
    // Icon and StartupWMClass share the ID, tying windows to the entry and its icons; TryExec
    // holds the path with string escapes only, while Exec holds the quoted form and %u for the
    // link being opened.
    std::string exec = exec_argument(program.native());
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name={0}\n"
        "Icon={1}\n"
        "TryExec={2}\n"
        "Exec={3} %u\n"
        "Terminal=false\n"
        "Categories=Network;Email;\n"
        "MimeType=x-scheme-handler/mailto;\n"
        "StartupWMClass={1}\n",
        entry.name, entry.id, escaped_string_value(program.native()), exec);
}

std::optional<std::string> write_own_desktop_entry(const OwnEntry& entry, const fs::path& executable) {
    // The data home is the applications folder's parent: $XDG_DATA_HOME, or ~/.local/share.
    auto applications = user_applications_folder();
    if (!applications) return std::string("there is no folder for the user's applications");
    fs::path data_home = applications->parent_path();
    // Icons come first and the first failure ends the call, so this call writes no entry after a
    // failed icon.
    for (const SizedIcon& icon : app_icons()) {
        fs::path path = data_home / "icons/hicolor" / icon.folder / "apps" / (entry.id + ".png");
        if (auto failed = write_file_atomically(path, icon.png)) return failed;
    }
    fs::path program = executable;
    // The path changes only when it needs quotes, doubled "%" or string escapes; "/opt/My
    // Apps/velmorant" is then named through ~/.local/share/velmorant/bin/velmorant, and when no
    // link is available the quoted path stays.
    if (exec_argument(executable.native()) != executable.native()) {
        if (auto link = program_link(data_home)) {
            if (auto failed = point_link_at(*link, executable)) return failed;
            program = *link;
        }
    }
    return write_file_atomically(*applications / (entry.id + ".desktop"), own_entry_text(entry, program));
}

fs::path linked_program(const fs::path& program) {
    std::error_code error;
    // One level of link is followed; on any error the path comes back unchanged.
    if (!fs::is_symlink(program, error)) return program;
    fs::path target = fs::read_symlink(program, error);
    return error ? program : target;
}

std::optional<fs::path> user_applications_folder() {
    if (auto data_home = absolute_folder("XDG_DATA_HOME")) return *data_home / "applications";
    if (auto home = absolute_folder("HOME")) return *home / ".local/share/applications";
    return std::nullopt;
}

std::vector<fs::path> applications_folders() {
    std::vector<fs::path> folders;
    if (auto user = user_applications_folder()) folders.push_back(*user);
    const char* variable = std::getenv("XDG_DATA_DIRS");
    // Unset or empty falls back to the standard default; the user folder stays first, so its
    // entries win.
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
    // String escapes are undone before the Exec quoting: a path a\b is stored as "a\\\\b" in
    // quotes and reads back as a\b.
    return find_program(first_argument(unescape_string_value(*exec)));
}

std::string exec_argument(std::string_view argument) {
    std::string quoted;
    // Quotes are added only for reserved characters, while "%" is doubled either way: "/opt/50%/v"
    // becomes "/opt/50%%/v" unquoted.
    bool needs_quotes = argument.find_first_of(reserved_characters) != std::string_view::npos;
    if (needs_quotes) quoted += '"';
    for (char c : argument) {
        if (needs_quotes && quote_escaped_characters.find(c) != std::string_view::npos) quoted += '\\';
        quoted += c;
        if (c == '%') quoted += '%';
    }
    if (needs_quotes) quoted += '"';
    return escaped_string_value(quoted);
}

}  // namespace velmorant
