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

// Where the user's icons of the standard theme go for a 128 x 128 picture:
// $XDG_DATA_HOME/icons/hicolor/128x128/apps, by default under
// ~/.local/share. None when neither variable gives a folder.
std::optional<std::filesystem::path> user_icon_folder();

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

}  // namespace velmorant
