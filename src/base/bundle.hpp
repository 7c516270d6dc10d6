#pragma once

#include <filesystem>
#include <optional>

namespace velmorant {

// The application bundle `program` runs from: the one rule for where a
// bundle lies. A program at <name>.app/Contents/MacOS/<program> (names as
// written, case and all) is in the bundle <name>.app; any other is in none.
std::optional<std::filesystem::path> bundle_of(const std::filesystem::path& program);

}  // namespace velmorant
