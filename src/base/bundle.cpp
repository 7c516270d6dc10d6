#include "base/bundle.hpp"

namespace velmorant {

std::optional<std::filesystem::path> bundle_of(const std::filesystem::path& program) {
    std::filesystem::path macos = program.parent_path();
    std::filesystem::path contents = macos.parent_path();
    std::filesystem::path bundle = contents.parent_path();
    // ".app" alone is a hidden file with no extension, not a bundle.
    if (!program.has_filename() || macos.filename() != "MacOS" || contents.filename() != "Contents" ||
        bundle.extension() != ".app")
        return std::nullopt;
    return bundle;
}

}  // namespace velmorant
