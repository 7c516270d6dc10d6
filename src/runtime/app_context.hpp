#pragma once

#include "base/semver.hpp"
#include "desktop/page_files.hpp"
#include "runtime/command_bridge.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmorant {

// The application's configuration record, compiled in.
struct AppConfig {
    std::string display_name;
    std::string version;
    std::string identifier;
    std::string content_policy;
    std::map<std::string, nlohmann::ordered_json> plugin_settings;  // keys keep their order
};

struct AppPackageInfo {
    std::string name;
    SemVer version;
    std::string_view authors;
    std::string_view description;
    std::string_view module_name;
};

// RGBA pixels, row by row, referenced in place.
struct Icon {
    std::span<const uint8_t> rgba;
    uint32_t width = 0;
    uint32_t height = 0;
};

// Everything the framework keeps about the application for the whole run.
// Built once before the application, never changed afterwards.
struct AppContext {
    AppConfig config;
    AppPackageInfo package_info;
    Icon default_window_icon;
    std::shared_ptr<const PageFiles> page_files;        // the app scheme's files
    std::shared_ptr<const CommandAuthority> authority;  // none refuses every command
};

}  // namespace velmorant
