#pragma once

#include "desktop/window.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmorant {

class AppHandle;
class Window;
class WindowCore;

// The window's rules, each called on the main thread.
using NavigationHandler = std::function<bool(const std::string& url, NavigationKind kind)>;
using DownloadHandler = std::function<bool(const Window& window, const DownloadEvent& event)>;
using PageLoadHandler = std::function<void(const Window& window, const std::string& url, PageLoad event)>;
using PageFailureHandler = std::function<void(const Window& window, const std::string& url, const std::string& reason)>;
using WindowEventHandler = std::function<void(const Window& window, const WindowEvent& event)>;

// Everything a window is built with. Absent handlers allow everything.
struct WindowBuilder {
    WindowSpec spec;
    NavigationHandler on_navigation;
    DownloadHandler on_download;
    PageLoadHandler on_page_load;
    PageFailureHandler on_page_failure;
};

// A copyable handle to a window and its web view. Every operation may be
// called from any thread: from other threads it is posted to the main thread
// (and dropped, like any failure of it, when that is impossible). Results
// that need the native window are read on the main thread only.
class Window {
public:
    explicit Window(std::shared_ptr<WindowCore> core) : core_(std::move(core)) {}

    const std::string& label() const;

    void navigate(std::string url) const;
    void evaluate_script(std::string script) const;
    void show() const;
    void hide() const;
    void unminimize() const;
    void minimize() const;
    void focus() const;
    void start_dragging() const;
    void toggle_maximize() const;
    void print(double margin_points) const;
    // `done` runs on the main thread once the caches are gone.
    void clear_caches(std::function<void()> done) const;

    // Any thread: the web view's current address as last reported by it.
    std::optional<std::string> url() const;
    // Any thread: whether the window has the focus, as last reported.
    bool is_focused() const;

    // Main thread.
    Theme theme() const;
    bool set_background_color(Rgba color) const;
    bool set_webview_background_color(Rgba color) const;
    bool is_visible() const;

    // Main thread. Handles the window's events from now on.
    void on_window_event(WindowEventHandler handler) const;

    friend bool operator==(const Window& a, const Window& b) { return a.core_ == b.core_; }

private:
    std::shared_ptr<WindowCore> core_;
};

// Main thread. Builds the window and registers it under its label.
std::expected<Window, std::string> build_window(const AppHandle& app, WindowBuilder builder);

}  // namespace velmorant
