#include "update/updates.hpp"

#include <unistd.h>

namespace velmorant {

namespace fs = std::filesystem;

BundleLocation bundle_location(const std::string& executable) {
    using Kind = BundleLocation::Kind;
    if (executable.empty()) return {};
    fs::path path(executable);
    for (const fs::path& part : path)
        if (part == "AppTranslocation") return {Kind::Translocated, {}};
    fs::path parent = path.parent_path();
    fs::path grandparent = parent.parent_path();
    fs::path bundle = grandparent.parent_path();
    if (parent == path || grandparent == parent || bundle == grandparent || bundle.empty()) return {};
    if (parent.filename() != "MacOS" || grandparent.filename() != "Contents" || bundle.extension() != ".app") return {};
    auto part = bundle.begin();
    bool under_volumes = part != bundle.end() && *part == "/" && ++part != bundle.end() && *part == "Volumes";
    if (under_volumes && bundle.has_parent_path()) {
        const std::string folder = bundle.parent_path().native();
        if (folder.find('\0') != std::string::npos || access(folder.c_str(), W_OK) != 0)
            return {Kind::NotWritable, {}};
    }
    return {Kind::Bundle, bundle};
}

}  // namespace velmorant
