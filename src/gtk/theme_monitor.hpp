#pragma once

#include "desktop/window.hpp"
#include "gtk/session_bus.hpp"

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

namespace velmorant {

// The desktop's light or dark appearance. The freedesktop appearance portal's
// "color-scheme" decides when it states a preference; GTK's own settings
// (gtk-application-prefer-dark-theme, a theme whose name ends in "-dark")
// decide otherwise. A portal preference is also written into GTK's settings,
// so the header bar and the web view's prefers-color-scheme follow it.
// Main thread only.
class ThemeMonitor {
public:
    using Listener = std::function<void(Theme)>;

    explicit ThemeMonitor(SessionBus& bus);
    ~ThemeMonitor();
    ThemeMonitor(const ThemeMonitor&) = delete;
    ThemeMonitor& operator=(const ThemeMonitor&) = delete;

    Theme current() const;

    // `listener` hears every change of current() until it is removed.
    uint64_t add_listener(Listener listener);
    void remove_listener(uint64_t id);

private:
    static void on_gtk_setting(GObject*, GParamSpec*, gpointer self) noexcept;
    static void on_portal_read(GObject* source, GAsyncResult* result, gpointer self) noexcept;
    static void on_portal_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                                  GVariant* parameters, gpointer self) noexcept;

    void watch_portal(GDBusConnection* connection);
    void portal_said(GVariant* value);
    void follow_portal_in_gtk();
    void recheck();

    GtkSettings* settings_;
    SignalConnections connections_;
    GObjectRef<GCancellable> cancellable_;
    GObjectRef<GDBusConnection> portal_connection_;
    unsigned portal_subscription_ = 0;
    std::optional<Theme> portal_theme_;
    std::optional<bool> gtk_own_preference_;  // GTK's setting before the portal's took over
    Theme last_ = Theme::Light;
    uint64_t next_listener_ = 1;
    std::map<uint64_t, Listener> listeners_;
};

// The theme a portal "color-scheme" value names: 1 dark, 2 light, else none.
std::optional<Theme> theme_of_color_scheme(uint32_t value);
// The theme GTK's settings name.
Theme theme_of_gtk_settings(bool prefer_dark, const char* theme_name);

}  // namespace velmorant
