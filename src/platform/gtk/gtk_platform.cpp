#include "platform/gtk/gtk_platform.hpp"

#include "platform/gtk/gtk_menus.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>

namespace velmorant {
namespace {

using Task = std::function<void()>;

gboolean run_task(gpointer data) noexcept {
    try {
        (*static_cast<Task*>(data))();
    } catch (...) {
        // Nothing may unwind into GLib; the task's owner reports its own failures.
    }
    return G_SOURCE_REMOVE;
}

void drop_task(gpointer data) noexcept { delete static_cast<Task*>(data); }

gboolean on_quit_signal(gpointer data) noexcept {
    auto* handler = static_cast<std::function<void()>*>(data);
    try {
        if (*handler) (*handler)();
    } catch (...) {
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

std::expected<std::unique_ptr<GtkPlatform>, std::string> GtkPlatform::create() {
    if (!gtk_init_check(nullptr, nullptr)) {
        return std::unexpected(std::string("no display is available (neither DISPLAY nor WAYLAND_DISPLAY works)"));
    }
    std::unique_ptr<GtkPlatform> platform(new GtkPlatform());
    platform->menus_ = std::make_unique<GtkMenus>([raw = platform.get()] {
        if (raw->quit_request_handler_) raw->quit_request_handler_();
    });
    return platform;
}

GtkPlatform::~GtkPlatform() {
    for (unsigned source : signal_sources_) {
        if (source) g_source_remove(source);
    }
}

void GtkPlatform::run(std::function<void()> ready) {
    int signals[] = {SIGTERM, SIGINT, SIGHUP};
    for (size_t i = 0; i < std::size(signals); ++i) {
        signal_sources_[i] = g_unix_signal_add(signals[i], on_quit_signal, &quit_request_handler_);
    }
    post(std::move(ready));
    gtk_main();
    ended_.store(true, std::memory_order_release);
}

bool GtkPlatform::post(std::function<void()> task) {
    if (ended_.load(std::memory_order_acquire)) return false;
    g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new Task(std::move(task)), drop_task);
    return true;
}

void GtkPlatform::quit() {
    ended_.store(true, std::memory_order_release);
    gtk_main_quit();
}

std::expected<std::unique_ptr<PlatformWindow>, std::string> GtkPlatform::create_window(const WindowSpec&,
                                                                                      WindowDelegate&) {
    // Interim until the GTK window lands.
    return std::unexpected(std::string("windows are not available yet"));
}

void GtkPlatform::set_badge_count(std::optional<uint64_t>) {}

PlatformMenus& GtkPlatform::menus() { return *menus_; }

void GtkPlatform::set_quit_request_handler(std::function<void()> handler) {
    quit_request_handler_ = std::move(handler);
}

}  // namespace velmorant
