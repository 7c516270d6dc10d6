/*
 * Finds the resource folder for the running executable: the bundle's Contents/Resources when
 * bundle_of finds a bundle, otherwise the executable's folder.
 */
#include "runtime/resources.hpp"

#include "base/bundle.hpp"
#include "runtime/launch_arguments.hpp"

namespace velmorant {

std::filesystem::path resource_folder_for(const std::filesystem::path& executable) {
    if (std::optional<std::filesystem::path> bundle = bundle_of(executable)) return *bundle / "Contents" / "Resources";
    return executable.parent_path();
}

std::expected<std::filesystem::path, std::string> resource_folder() {
    const auto& executable = running_executable();
    // Fails only when the executable's own path is unknown, carrying that error along.
    if (!executable) return std::unexpected("Velmorant cannot find its resources: " + executable.error());
    return resource_folder_for(*executable);
}

}  // namespace velmorant
