#pragma once

// A window's shared insides. Only the runtime and its tests include this file.

#include "runtime/window.hpp"

#include <memory>
#include <mutex>

namespace velmorant {

class AppCore;

class WindowCore final : public WindowDelegate, public std::enable_shared_from_this<WindowCore> {
public:
    WindowCore(std::weak_ptr<AppCore> owner, WindowBuilder built);

    const std::string label;
    const std::weak_ptr<AppCore> app;
    const WindowBuilder builder;

    // Main thread only.
    std::unique_ptr<PlatformWindow> native;
    WindowEventHandler event_handler;

    // Runs `operation` on the native window: now on the main thread, else
    // posted there. Dropped when the window or the loop is gone.
    void on_main(std::function<void(PlatformWindow&)> operation);
    bool on_main_thread() const;

    std::optional<std::string> current_url() const;
    bool focused() const;

    // WindowDelegate, main thread.
    bool decide_navigation(const std::string& url, NavigationKind kind) override;
    bool decide_download(const DownloadEvent& event) override;
    void page_load(const std::string& url, PageLoad event) override;
    void page_failed(const std::string& url, const std::string& reason) override;
    void window_event(const WindowEvent& event) override;
    void page_message(const PageMessage& message, std::function<void(std::string)> reply) override;

private:
    Window handle() { return Window(shared_from_this()); }

    mutable std::mutex mutex_;  // guards the two reports below
    std::optional<std::string> url_;
    bool focused_ = false;
};

}  // namespace velmorant
