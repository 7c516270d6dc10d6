#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace velmorant {

// Where the shell would find the program `name`: a name with a "/" stands for
// itself, any other is looked up in the folders of $PATH (a default list when
// it is unset). Only executable files count. Any thread.
std::optional<std::filesystem::path> find_program(std::string_view name);

}  // namespace velmorant
