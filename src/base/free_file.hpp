#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmorant {

// Creates a new empty file named `name` in `folder`, or, when that name is
// taken, "stem (1).ext", "stem (2).ext", … and answers its path. A name is
// taken by anything already there, a symbolic link included (dangling or
// not): nothing is ever replaced and no link is followed. `name` is reduced
// to its last path component first. Any thread.
std::expected<std::filesystem::path, std::string> create_free_file(const std::filesystem::path& folder,
                                                                   std::string_view name);

}  // namespace velmorant
