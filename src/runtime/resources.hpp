#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace velmorant {

// The folder of the application's resources: <bundle>/Contents/Resources
// when the executable lies in <name>.app/Contents/MacOS, otherwise the
// executable's own folder. Any thread.
std::expected<std::filesystem::path, std::string> resource_folder();
std::filesystem::path resource_folder_for(const std::filesystem::path& executable);

}  // namespace velmorant
