/*
 * Finds the bundle that holds the running executable and checks whether the bundle's folder can be
 * written, which the in-place update swap needs.
 */
#include "update/updates.hpp"

#include "base/bundle.hpp"

#include <unistd.h>

namespace velmorant {

namespace fs = std::filesystem;

bool folder_writable(const fs::path& folder) {
    const std::string& text = folder.native();
    // c_str would cut short a path with an embedded NUL, so such a path counts as not writable.
    return text.find('\0') == std::string::npos && access(text.c_str(), W_OK) == 0;
}

BundleLocation bundle_location(const std::string& executable, const std::function<bool(const fs::path&)>& writable) {
    using Kind = BundleLocation::Kind;
    if (executable.empty()) return {};
    fs::path path(executable);
    std::optional<fs::path> bundle = bundle_of(path);
    if (!bundle) return {};
    // The swap renames inside the bundle's folder, wherever it lies.
    if (bundle->has_parent_path() && !writable(bundle->parent_path())) return {Kind::NotWritable, {}};
    return {Kind::Bundle, *bundle};
}

}  // namespace velmorant
