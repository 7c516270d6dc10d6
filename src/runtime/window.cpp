/*
 * Implements the window handle and its shared core. Window is a thin handle whose commands go
 * through WindowCore::on_main, which runs them at once on the main thread or posts them to AppCore
 * from other threads. The platform calls back into WindowCore (page loads, window events,
 * messages), which keeps the current URL and focus under mutex_ and forwards to the builder's
 * handlers. build_window checks the label, adds the bridge script and default icon, creates the
 * native window and only then registers the window.
 */
#include "runtime/window.hpp"

#include "runtime/app_core.hpp"
#include "runtime/command_bridge.hpp"
#include "runtime/window_core.hpp"

namespace velmorant {

// --- WindowCore ---

WindowCore::WindowCore(std::weak_ptr<AppCore> owner, WindowBuilder built)
    : label(built.spec.label), app(std::move(owner)), builder(std::move(built)), url_(builder.spec.url) {}

// False once the app core is gone.
bool WindowCore::on_main_thread() const {
    auto core = app.lock();
    return core && std::this_thread::get_id() == core->main_thread;
}

// Operations are dropped silently when the app is gone or no native window exists; off the main
// thread they run later, after this returns.
void WindowCore::on_main(std::function<void(PlatformWindow&)> operation) {
    auto core = app.lock();
    if (!core) return;
    if (std::this_thread::get_id() == core->main_thread) {
        if (native) operation(*native);
        return;
    }
    // The closure holds a shared_ptr so the core lives until the post runs; shared_from_this needs
    // shared ownership, which build_window gives through make_shared.
    core->post([self = shared_from_this(), operation = std::move(operation)] {
        if (self->native) operation(*self->native);
    });
}

std::optional<std::string> WindowCore::current_url() const {
    // mutex_ guards url_ and focused_, which page_load and window_event write while other threads
    // read them.
    std::lock_guard lock(mutex_);
    return url_;
}

bool WindowCore::focused() const {
    std::lock_guard lock(mutex_);
    return focused_;
}

bool WindowCore::decide_navigation(const std::string& url, NavigationKind kind) {
    // With no handler every navigation is allowed; the same rule holds for downloads below.
    return !builder.on_navigation || builder.on_navigation(url, kind);
}

bool WindowCore::decide_download(const DownloadEvent& event) {
    return !builder.on_download || builder.on_download(handle(), event);
}

void WindowCore::page_load(const std::string& url, PageLoad event) {
    {
        // The lock ends before the handler runs, so a handler that calls Window::url does not
        // block on it.
        std::lock_guard lock(mutex_);
        url_ = url;
    }
    if (builder.on_page_load) builder.on_page_load(handle(), url, event);
}

void WindowCore::page_failed(const std::string& url, const std::string& reason) {
    if (builder.on_page_failure) builder.on_page_failure(handle(), url, reason);
}

void WindowCore::window_event(const WindowEvent& event) {
    // Other event kinds leave focused_ as it was.
    if (event.kind == WindowEvent::Kind::Focused || event.kind == WindowEvent::Kind::Unfocused) {
        std::lock_guard lock(mutex_);
        focused_ = event.kind == WindowEvent::Kind::Focused;
    }
    if (event_handler) event_handler(handle(), event);
}

void WindowCore::page_message(const PageMessage& message, std::function<void(std::string)> reply) {
    auto core = app.lock();
    if (!core) return;
    dispatch_page_message(*core, handle(), message, std::move(reply));
}

// --- Window ---

const std::string& Window::label() const { return core_->label; }

void Window::navigate(std::string url) const {
    core_->on_main([url = std::move(url)](PlatformWindow& window) { window.navigate(url); });
}

void Window::evaluate_script(std::string script) const {
    core_->on_main([script = std::move(script)](PlatformWindow& window) { window.evaluate_script(script); });
}

void Window::show() const {
    core_->on_main([](PlatformWindow& window) { window.show(); });
}

void Window::hide() const {
    core_->on_main([](PlatformWindow& window) { window.hide(); });
}

void Window::minimize() const {
    core_->on_main([](PlatformWindow& window) { window.minimize(); });
}

void Window::unminimize() const {
    core_->on_main([](PlatformWindow& window) { window.unminimize(); });
}

void Window::focus() const {
    core_->on_main([](PlatformWindow& window) { window.focus(); });
}

void Window::start_dragging() const {
    core_->on_main([](PlatformWindow& window) { window.start_dragging(); });
}

void Window::toggle_maximize() const {
    core_->on_main([](PlatformWindow& window) { window.toggle_maximize(); });
}

void Window::print(double margin_points) const {
    core_->on_main([margin_points](PlatformWindow& window) { window.print(margin_points); });
}

void Window::clear_caches(std::function<void()> done) const {
    core_->on_main([done = std::move(done)](PlatformWindow& window) { window.clear_caches(done); });
}

std::optional<std::string> Window::url() const { return core_->current_url(); }

bool Window::is_focused() const { return core_->focused(); }

// Reads the native window directly rather than through on_main; Unknown when no native window
// exists.
Theme Window::theme() const { return core_->native ? core_->native->theme() : Theme::Unknown; }

bool Window::set_background_color(Rgba color) const {
    // False without a native window, otherwise whatever the platform reports.
    return core_->native && core_->native->set_background_color(color);
}

bool Window::set_webview_background_color(Rgba color) const {
    return core_->native && core_->native->set_webview_background_color(color);
}

bool Window::is_visible() const { return core_->native && core_->native->is_visible(); }

// Replaces any earlier handler; window_event passes it this window's handle.
void Window::on_window_event(WindowEventHandler handler) const { core_->event_handler = std::move(handler); }

// --- building ---

std::expected<Window, std::string> build_window(const AppHandle& app, WindowBuilder builder) {
    std::shared_ptr<AppCore> core = app.core_;
    std::string label = builder.spec.label;
    {
        std::lock_guard lock(core->windows_mutex);
        // Labels are unique per app; the lock is released before the native window is created.
        if (core->windows.contains(label)) return std::unexpected("a window labelled '" + label + "' already exists");
    }
    // Every window gets the bridge script, replacing any the builder set.
    builder.spec.bridge_script = std::string(bridge_script());
    // The default icon is used only when the builder gave none and the app has a context.
    if (builder.spec.icon_rgba.empty() && core->context) {
        const Icon& icon = core->context->default_window_icon;
        builder.spec.icon_rgba = icon.rgba;
        builder.spec.icon_width = icon.width;
        builder.spec.icon_height = icon.height;
    }
    auto window = std::make_shared<WindowCore>(core, std::move(builder));
    // The platform receives the spec and the WindowCore, which takes its callbacks.
    auto native = core->platform->create_window(window->builder.spec, *window);
    if (!native) return std::unexpected(native.error());
    window->native = std::move(*native);
    // Registered only after the native window exists, so a failed build leaves no entry behind.
    std::lock_guard lock(core->windows_mutex);
    core->windows.emplace(label, window);
    return Window(window);
}

}  // namespace velmorant
