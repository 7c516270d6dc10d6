#pragma once

#include "desktop/menu.hpp"
#include "gtk/app_indicator_library.hpp"
#include "gtk/gobject_holders.hpp"
#include "gtk/gtk_menu_view.hpp"
#include "gtk/session_bus.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmorant {

// The icon's files: hosts look the icon up by name in the folder.
struct StatusIconFiles {
    std::string folder;
    std::string name;
    std::vector<std::string> paths;
};

// What the status-notifier watcher says of hosts, as far as it has answered;
// shared with the bus calls in flight, which may answer after the item is gone.
struct HostWatch {
    bool watcher_runs = false;
    std::optional<bool> host;  // a host shows items
    GObjectRef<GDBusConnection> bus;
    std::vector<unsigned> signals;
    ~HostWatch();
};

// A StatusNotifierItem with its menu, through libayatana-appindicator3. The
// indicator takes icons by name from a folder, so the icon is written to a
// private runtime file for as long as the item lives. `bus` must outlive the
// item. Main thread only.
class GtkStatusItem {
public:
    static std::expected<std::unique_ptr<GtkStatusItem>, std::string> create(const StatusItemSpec& spec,
                                                                             MenuActivation on_activate,
                                                                             std::function<void()> request_quit,
                                                                             SessionBus& bus);
    ~GtkStatusItem();
    GtkStatusItem(const GtkStatusItem&) = delete;
    GtkStatusItem& operator=(const GtkStatusItem&) = delete;

    void update(const MenuEntrySpec& entry) { menu_.update(entry); }

    // The pop-up menu, as the indicator exports it.
    GtkWidget* menu_widget() const { return menu_.widget(); }

    // Whether the item shows somewhere now: a status-notifier host runs (as
    // far as the watcher has said yet) or an XEmbed tray takes it.
    bool reachable() const;

private:
    GtkStatusItem(const AppIndicatorLibrary& indicators, StatusIconFiles icon, const StatusItemSpec& spec,
                  MenuActivation on_activate, std::function<void()> request_quit, SessionBus& bus);
    static gboolean check_for_host(gpointer self) noexcept;
    // Asks the watcher whether a host runs, and follows hosts coming and going.
    void follow_host();
    void build_indicator();
    // Whether the indicator registered with the status-notifier watcher.
    bool registered() const;

    const AppIndicatorLibrary& indicators_;
    SessionBus& bus_;
    StatusIconFiles icon_;
    std::string id_, tooltip_;
    GtkMenuView menu_;
    GObjectRef<AppIndicator> indicator_;
    unsigned host_check_ = 0;  // the pending host check's timer
    std::shared_ptr<HostWatch> host_ = std::make_shared<HostWatch>();
};

}  // namespace velmorant
