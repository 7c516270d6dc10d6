/*
 * Runs the GTK main loop for the app and feeds it work. create checks that a display opens and
 * builds the menus, whose quit callback forwards to the quit request handler. run installs sources
 * for SIGTERM, SIGINT and SIGHUP that call that same handler, posts the ready task and blocks in
 * gtk_main. post queues each task as a one-shot idle source until ended_ is set, either by quit or
 * when gtk_main returns.
 */
#include "platform/gtk/gtk_platform.hpp"

#include "platform/gtk/display_backend.hpp"
#include "platform/gtk/gtk_menus.hpp"
#include "platform/gtk/gobject_holders.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>

namespace velmorant {
namespace {

using Task = std::function<void()>;

// Runs the heap Task once; G_SOURCE_REMOVE ends the idle source, after which GLib calls drop_task
// to delete it.
gboolean run_task(gpointer data) noexcept {
    guarded("a task on the main thread", [&] { (*static_cast<Task*>(data))(); });
    return G_SOURCE_REMOVE;
}

void drop_task(gpointer data) noexcept { delete static_cast<Task*>(data); }

// Gets the handler's address, not a copy, so a later set_quit_request_handler still takes effect;
// an empty handler is skipped, and G_SOURCE_CONTINUE keeps later signals coming.
gboolean on_quit_signal(gpointer data) noexcept {
    auto* handler = static_cast<std::function<void()>*>(data);
    guarded("a quit request", [&] {
        if (*handler) (*handler)();
    });
    return G_SOURCE_CONTINUE;
}

}  // namespace

std::expected<std::unique_ptr<GtkPlatform>, std::string> GtkPlatform::create() {
    choose_display_backend();
    if (!gtk_init_check(nullptr, nullptr)) {
        return std::unexpected(std::string("no display is available (neither DISPLAY nor WAYLAND_DISPLAY works)"));
    }
    std::unique_ptr<GtkPlatform> platform(new GtkPlatform());
    // Captures the raw pointer because the unique_ptr itself is moved out to the caller; the
    // handler is looked up at each call, so it may be set later.
    platform->menus_ = std::make_unique<GtkMenus>([raw = platform.get()] {
        if (raw->quit_request_handler_) raw->quit_request_handler_();
    });
    return platform;
}

GtkPlatform::GtkPlatform() : theme_(session_bus_), badge_(session_bus_) {}

GtkPlatform::~GtkPlatform() {
    // Slots stay zero when run was never called, and those are skipped.
    for (unsigned source : signal_sources_) {
        if (source) g_source_remove(source);
    }
}

void GtkPlatform::run(std::function<void()> ready) {
    int signals[] = {SIGTERM, SIGINT, SIGHUP};
    // Slot i holds the source of signals[i]: three signals, three slots.
    for (size_t i = 0; i < std::size(signals); ++i) {
        signal_sources_[i] = g_unix_signal_add(signals[i], on_quit_signal, &quit_request_handler_);
    }
    // Posted before gtk_main, so ready runs as the loop's first idle work.
    post(std::move(ready));
    gtk_main();
    // From here on post refuses tasks, since no loop is left to run them.
    ended_.store(true, std::memory_order_release);
}

bool GtkPlatform::post(std::function<void()> task) {
    // Acquire pairs with the release stores in run and quit.
    if (ended_.load(std::memory_order_acquire)) return false;
    g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new Task(std::move(task)), drop_task);
    return true;
}

void GtkPlatform::quit() {
    ended_.store(true, std::memory_order_release);
    gtk_main_quit();
}

void GtkPlatform::register_app(const std::string& identifier, std::shared_ptr<const PageFiles> files) {
    badge_.set_desktop_file_id(identifier + ".desktop");
    notifications_.set_app_identifier(identifier);
    app_scheme_.serve_from(webkit_web_context_get_default(), std::move(files));
}

std::expected<std::unique_ptr<PlatformWindow>, std::string> GtkPlatform::create_window(const WindowSpec& spec,
                                                                                      WindowDelegate& delegate) {
    // Labels are unique: a second window with a taken label is refused.
    if (windows_.find(spec.label)) return std::unexpected("a window labelled '" + spec.label + "' already exists");
    auto window = std::make_unique<GtkPlatformWindow>(spec, delegate,
                                                      GtkPlatformWindow::Desktop{theme_, printer_, windows_});
    // Only a window with a header bar gets the menu bar.
    if (window->header_bar()) menus_->attach_menu_bar(window->gtk_window(), window->header_bar());
    return window;
}

void GtkPlatform::set_badge_count(std::optional<uint64_t> count) { badge_.show(count); }

PlatformMenus& GtkPlatform::menus() { return *menus_; }

void GtkPlatform::set_quit_request_handler(std::function<void()> handler) {
    quit_request_handler_ = std::move(handler);
}

}  // namespace velmorant
