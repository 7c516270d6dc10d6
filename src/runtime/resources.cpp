#include "runtime/resources.hpp"

#include "runtime/launch_arguments.hpp"

namespace velmorant {

std::filesystem::path resource_folder_for(const std::filesystem::path& executable) {
    std::filesystem::path folder = executable.parent_path();
    std::filesystem::path contents = folder.parent_path();
    bool in_bundle = folder.filename() == "MacOS" && contents.filename() == "Contents" &&
                     contents.parent_path().extension() == ".app";
    return in_bundle ? contents / "Resources" : folder;
}

std::expected<std::filesystem::path, std::string> resource_folder() {
    const auto& executable = running_executable();
    if (!executable) return std::unexpected("Velmorant cannot find its resources: " + executable.error());
    return resource_folder_for(*executable);
}

}  // namespace velmorant
