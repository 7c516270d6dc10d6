#pragma once

#include "desktop/platform.hpp"
#include "desktop/task_queue.hpp"
#include "gtk/app_scheme.hpp"
#include "gtk/dock_badge.hpp"
#include "gtk/gtk_alerts.hpp"
#include "gtk/gtk_notifications.hpp"
#include "gtk/gtk_panel.hpp"
#include "gtk/gtk_window.hpp"
#include "gtk/print.hpp"
#include "gtk/session_bus.hpp"
#include "gtk/theme_monitor.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace velmorant {

class GtkMenus;

// The real desktop: GTK 3, WebKitGTK and its GLib main loop.
class GtkPlatform final : public Platform {
public:
    // Main thread. Fails when no display can be opened. WebKit loads the page
    // extension from the folder `page_extensions`.
    static std::expected<std::unique_ptr<GtkPlatform>, std::string> create(
        const std::filesystem::path& page_extensions);
    // The page extension's folder of the bundle whose program is `program`.
    static std::filesystem::path page_extensions_beside(const std::filesystem::path& program);

    ~GtkPlatform() override;

    void run(std::function<void()> ready) override;
    bool post(std::function<void()> task) override;
    void quit() override;
    void set_quit_request_handler(std::function<void()> handler) override;
    Clock& clock() override { return system_clock(); }
    void register_app(const std::string& identifier, std::shared_ptr<const PageFiles> files) override;
    std::expected<std::unique_ptr<PlatformWindow>, std::string> create_window(const WindowSpec& spec,
                                                                              WindowDelegate& delegate) override;
    void set_badge_count(std::optional<uint64_t> count) override;
    PlatformMenus& menus() override;
    NotificationCenter& notifications() override { return notifications_; }
    GtkPanel& panel() override { return panel_; }
    GtkAlerts& alerts() override { return alerts_; }
    // Main thread. The window code attaches the menu bar through this.
    GtkMenus& gtk_menus() { return *menus_; }

    // Main thread. The live window with `label`, or nullptr; for the menus
    // and the tests.
    GtkPlatformWindow* window(std::string_view label) const { return windows_.find(label); }
    // Main thread. The printer every window prints with.
    Printer& printer() { return printer_; }

private:
    GtkPlatform();
    static int run_tasks(void* data) noexcept;

    // The main thread's queue: one idle source serves it while it holds
    // tasks, so quit() can drop what is left.
    TaskQueue tasks_{[this] { g_idle_add_full(G_PRIORITY_DEFAULT, run_tasks, this, nullptr); }};
    std::function<void()> quit_request_handler_;
    unsigned signal_sources_[3] = {};

    // The bus goes last: the others may still wait for it.
    SessionBus session_bus_;
    GtkAlerts alerts_;
    ThemeMonitor theme_;
    DockBadge badge_;
    Printer printer_;
    AppScheme app_scheme_;
    WindowList windows_;
    std::unique_ptr<GtkMenus> menus_;
    GtkPanel panel_;
    // Goes first: its click handler may hold the application.
    GtkNotifications notifications_{session_bus_, [this](std::function<void()> task) { return post(std::move(task)); }};
};

}  // namespace velmorant
