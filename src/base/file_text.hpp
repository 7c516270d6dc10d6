#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velmorant {

// The whole content of the file at `path`, or none when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

}  // namespace velmorant
