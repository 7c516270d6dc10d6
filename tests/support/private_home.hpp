#pragma once

#include "temp_folder.hpp"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace velmorant::testing {

// A HOME of its own for a program a test starts, with its XDG folders and
// runtime folder inside one temporary folder: whatever the program writes
// stays out of the data of the person running the tests.
class PrivateHome {
public:
    PrivateHome() {
        std::filesystem::create_directories(home());
        std::filesystem::create_directory(runtime());
        // Only its owner may use a runtime folder.
        std::filesystem::permissions(runtime(), std::filesystem::perms::owner_all);
    }

    std::filesystem::path home() const { return folder_.path() / "home"; }
    std::filesystem::path runtime() const { return folder_.path() / "runtime"; }

    // The variables to start the program with.
    std::vector<std::pair<std::string, std::string>> env() const {
        std::string home_path = home().string();
        return {{"HOME", home_path},
                {"XDG_CONFIG_HOME", home_path + "/.config"},
                {"XDG_DATA_HOME", home_path + "/.local/share"},
                {"XDG_CACHE_HOME", home_path + "/.cache"},
                {"XDG_STATE_HOME", home_path + "/.local/state"},
                {"XDG_RUNTIME_DIR", runtime().string()}};
    }

    // The same with `more` added (replacing any of the same name).
    std::vector<std::pair<std::string, std::string>> env(
        const std::vector<std::pair<std::string, std::string>>& more) const {
        auto all = env();
        for (const auto& [name, value] : more) {
            std::erase_if(all, [&name](const auto& entry) { return entry.first == name; });
            all.emplace_back(name, value);
        }
        return all;
    }

private:
    TempFolder folder_;
};

}  // namespace velmorant::testing
