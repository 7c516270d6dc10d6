#pragma once

#include "platform/gtk/session_bus.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace velmorant {

// The application's unread badge as docks and task bars on Linux read it: the
// com.canonical.Unity.LauncherEntry "Update" signal on the session bus, which
// names the application by its desktop file. Main thread only.
class DockBadge {
public:
    explicit DockBadge(SessionBus& bus) : bus_(bus) {}

    // The desktop file that names the application, "<identifier>.desktop".
    void set_desktop_file_id(std::string id) { desktop_file_id_ = std::move(id); }

    // Shows `count` on the badge, or removes the badge for none. Without a
    // session bus, or before the desktop file is known, nothing happens.
    void show(std::optional<uint64_t> count);

private:
    SessionBus& bus_;
    std::string desktop_file_id_;
};

// The D-Bus interface, signal and object path of the badge.
inline constexpr const char* launcher_entry_interface = "com.canonical.Unity.LauncherEntry";
inline constexpr const char* launcher_entry_signal = "Update";
std::string launcher_entry_path(const std::string& desktop_file_id);

}  // namespace velmorant
