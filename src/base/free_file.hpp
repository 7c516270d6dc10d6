#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmorant {

// `name` reduced to its last path component; "download" when nothing is left.
std::string file_name_part(std::string_view name);

// Moves the file `file` into `folder` as `name`, or, when that name is
// taken, as "stem (1).ext", "stem (2).ext", … and answers its new path. A
// name is taken by anything already there, a symbolic link included
// (dangling or not): the move never replaces anything and never follows a
// link. `name` is reduced to its last path component first; `file` and
// `folder` must be on one file system. Any thread.
std::expected<std::filesystem::path, std::string> move_to_free_name(const std::filesystem::path& file,
                                                                    const std::filesystem::path& folder,
                                                                    std::string_view name);

// Makes a new folder in `parent` that only this user may enter (mode 0700),
// named `prefix` and six random characters. Any thread.
std::expected<std::filesystem::path, std::string> create_private_folder(const std::filesystem::path& parent,
                                                                        std::string_view prefix);

}  // namespace velmorant
