#pragma once

#include "gtk/gobject_holders.hpp"
#include "gtk/session_bus.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace velmorant {

// The application's unread badge as docks and task bars on Linux read it: the
// com.canonical.Unity.LauncherEntry "Update" signal on the session bus, which
// names the application by its desktop file. Main thread only.
//
// Only a change is told, and one at a time: a new value waits until the bus
// has taken the last one, and then only the latest is sent, so a flood of
// counts cannot pile up signals in the connection's outgoing queue.
class DockBadge {
public:
    explicit DockBadge(SessionBus& bus);
    ~DockBadge();
    DockBadge(const DockBadge&) = delete;
    DockBadge& operator=(const DockBadge&) = delete;

    // The desktop file that names the application, "<identifier>.desktop".
    void set_desktop_file_id(std::string id) { desktop_file_id_ = std::move(id); }

    // Shows `count` on the badge, or removes the badge for none. Without a
    // session bus, or before the desktop file is known, nothing happens.
    void show(std::optional<uint64_t> count);

private:
    void send_wanted(GDBusConnection* connection);
    static void on_flushed(GObject* connection, GAsyncResult* result, gpointer self) noexcept;

    SessionBus& bus_;
    std::string desktop_file_id_;
    std::optional<uint64_t> wanted_;
    std::optional<uint64_t> sent_;
    bool told_ = false;  // whether any signal went out yet
    bool flushing_ = false;
    bool awaiting_bus_ = false;  // one request for the bus at a time
    GObjectRef<GCancellable> cancellable_;
};

// The D-Bus interface, signal and object path of the badge.
inline constexpr const char* launcher_entry_interface = "com.canonical.Unity.LauncherEntry";
inline constexpr const char* launcher_entry_signal = "Update";
std::string launcher_entry_path(const std::string& desktop_file_id);

}  // namespace velmorant
