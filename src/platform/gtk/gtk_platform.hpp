#pragma once

#include "platform/platform.hpp"

#include <atomic>
#include <expected>
#include <memory>
#include <string>

namespace velmorant {

class GtkMenus;

// The real desktop: GTK 3 and its GLib main loop.
class GtkPlatform final : public Platform {
public:
    // Main thread. Fails when no display can be opened.
    static std::expected<std::unique_ptr<GtkPlatform>, std::string> create();

    ~GtkPlatform() override;

    void run(std::function<void()> ready) override;
    bool post(std::function<void()> task) override;
    void quit() override;
    void set_quit_request_handler(std::function<void()> handler) override;
    Clock& clock() override { return clock_; }
    std::expected<std::unique_ptr<PlatformWindow>, std::string> create_window(const WindowSpec& spec,
                                                                             WindowDelegate& delegate) override;
    void set_badge_count(std::optional<uint64_t> count) override;
    PlatformMenus& menus() override;
    // Main thread. The window code attaches the menu bar through this.
    GtkMenus& gtk_menus() { return *menus_; }

private:
    GtkPlatform() = default;

    SystemClock clock_;
    std::atomic<bool> ended_{false};
    std::function<void()> quit_request_handler_;
    unsigned signal_sources_[3] = {};
    std::unique_ptr<GtkMenus> menus_;
};

}  // namespace velmorant
