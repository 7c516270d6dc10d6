#pragma once

// Desktop entries (.desktop files) as the desktop's default-handler
// database knows them: where they live, which program one starts, and how
// a path is written into an Exec value.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmorant {

// The user's own entries: $XDG_DATA_HOME/applications, by default
// ~/.local/share/applications. None when neither variable gives a folder.
std::optional<std::filesystem::path> user_applications_folder();

// Every folder that may hold entries, most important first: the user's,
// then each of $XDG_DATA_DIRS/applications (by default /usr/local/share and
// /usr/share).
std::vector<std::filesystem::path> applications_folders();

// The file of the entry with desktop file ID `id` ("vendor-app.desktop" may
// also live at vendor/app.desktop), found in the first folder that has it.
std::optional<std::filesystem::path> find_desktop_entry(std::string_view id);

// The program that the entry `text` starts: the first argument of the Exec
// key of its "Desktop Entry" group, unescaped and unquoted, looked up in
// $PATH when it names no folder. None without such a key or program.
std::optional<std::filesystem::path> exec_program(std::string_view text);

// `argument` written as one argument of an Exec value: quoted where it holds
// reserved characters, "%" doubled, and escaped as a string value.
std::string exec_argument(std::string_view argument);

// The application's own entry: its desktop file ID is "<id>.desktop", its
// icon "<id>" in the user's hicolor theme, and its windows carry "<id>" as
// their class (X11) and app id (Wayland), which StartupWMClass names.
struct OwnEntry {
    std::string name;
    std::string id;
};

std::string own_entry_text(const OwnEntry& entry, const std::filesystem::path& program);

// Writes (or refreshes) the icon in each of its sizes and the entry for
// `executable` into the user's data folders; an error text when something
// could not be written. Where the path needs quoting (a space, a bracket…),
// the entry names a link to it under the user's data folder instead:
// xdg-open's own reading of Exec splits at every space and keeps quotes. The
// entry's TryExec names the program too, so once that copy is removed,
// desktops hide the entry until another copy starts and refreshes it.
std::optional<std::string> write_own_desktop_entry(const OwnEntry& entry, const std::filesystem::path& executable);

// `program` with a link that write_own_desktop_entry made followed.
std::filesystem::path linked_program(const std::filesystem::path& program);

}  // namespace velmorant
