#include "gtk/gtk_platform.hpp"

#include "base/bundle.hpp"
#include "base/log.hpp"
#include "gtk/display_backend.hpp"
#include "gtk/gobject_holders.hpp"
#include "gtk/gtk_menus.hpp"
#include "gtk/main_thread.hpp"
#include "gtk/page_messages.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>

namespace velmorant {
namespace {

// Tasks run per idle call before other sources get their turn again, so a
// burst of posts does not starve drawing and input.
constexpr size_t tasks_per_turn = 64;

gboolean on_quit_signal(gpointer data) noexcept {
    auto* handler = static_cast<std::function<void()>*>(data);
    guarded("a quit request", [&] {
        if (*handler) (*handler)();
    });
    return G_SOURCE_CONTINUE;
}

}  // namespace

std::expected<std::unique_ptr<GtkPlatform>, std::string> GtkPlatform::create(
    const std::filesystem::path& page_extensions) {
    choose_display_backend();
    if (!gtk_init_check(nullptr, nullptr)) {
        return std::unexpected(std::string("no display is available (neither DISPLAY nor WAYLAND_DISPLAY works)"));
    }
    // Before the first web view starts a web process.
    webkit_web_context_set_web_extensions_directory(webkit_web_context_get_default(), page_extensions.c_str());
    std::error_code error;
    if (!std::filesystem::exists(page_extensions / page_extension_file, error)) {
        log("the page extension is missing from {}: pages cannot reach the program", page_extensions.string());
    }
    std::unique_ptr<GtkPlatform> platform(new GtkPlatform());
    platform->menus_ = std::make_unique<GtkMenus>(
        [raw = platform.get()] {
            if (raw->quit_request_handler_) raw->quit_request_handler_();
        },
        platform->session_bus_);
    return platform;
}

// <bundle>/Contents/web-process; for the build's own program (build/src/velmorant),
// build/web-process.
std::filesystem::path GtkPlatform::page_extensions_beside(const std::filesystem::path& program) {
    if (std::optional<std::filesystem::path> bundle = bundle_of(program))
        return *bundle / "Contents" / page_extension_folder;
    return program.parent_path().parent_path() / page_extension_folder;
}

GtkPlatform::GtkPlatform() : theme_(session_bus_), badge_(session_bus_) {}

GtkPlatform::~GtkPlatform() {
    for (unsigned source : signal_sources_) {
        if (source) g_source_remove(source);
    }
    // A scheduled idle call would find this platform gone.
    g_idle_remove_by_data(this);
}

void GtkPlatform::run(std::function<void()> ready) {
    expect_main_thread();
    int signals[] = {SIGTERM, SIGINT, SIGHUP};
    for (size_t i = 0; i < std::size(signals); ++i) {
        signal_sources_[i] = g_unix_signal_add(signals[i], on_quit_signal, &quit_request_handler_);
    }
    tasks_.post(std::move(ready), true);  // before anything posted earlier
    gtk_main();
    tasks_.end();
}

bool GtkPlatform::post(std::function<void()> task) { return tasks_.post(std::move(task)); }

int GtkPlatform::run_tasks(void* data) noexcept {
    auto* self = static_cast<GtkPlatform*>(data);
    for (size_t ran = 0; ran < tasks_per_turn; ++ran) {
        std::function<void()> task = self->tasks_.take();
        if (!task) return G_SOURCE_REMOVE;
        guarded("a task on the main thread", [&] { task(); });
    }
    return G_SOURCE_CONTINUE;
}

void GtkPlatform::quit() {
    expect_main_thread();
    tasks_.end();
    alerts_.close_all();
    // Every window goes with the quit, not only the application's own: an
    // About or print dialog, the pop-down. None would answer while the
    // process finishes its work.
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next) gtk_widget_hide(GTK_WIDGET(item->data));
    g_list_free(toplevels);
    // Hidden windows vanish now, not when the X connection next flushes:
    // no loop runs while the process finishes its work.
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
    if (gtk_main_level() > 0) gtk_main_quit();
}

void GtkPlatform::register_app(const std::string& identifier, std::shared_ptr<const PageFiles> files) {
    expect_main_thread();
    // The windows' class on X11 and app id on Wayland, read when a window is
    // realized: the desktop ties them to the entry "<identifier>.desktop"
    // (its StartupWMClass) and so to its launcher, icon and badge.
    g_set_prgname(identifier.c_str());
    gdk_set_program_class(identifier.c_str());
    badge_.set_desktop_file_id(identifier + ".desktop");
    notifications_.set_app_identifier(identifier);
    app_scheme_.serve_from(webkit_web_context_get_default(), std::move(files));
}

std::expected<std::unique_ptr<PlatformWindow>, std::string> GtkPlatform::create_window(const WindowSpec& spec,
                                                                                       WindowDelegate& delegate) {
    expect_main_thread();
    if (windows_.find(spec.label)) return std::unexpected("a window labelled '" + spec.label + "' already exists");
    auto window = std::make_unique<GtkPlatformWindow>(
        spec, delegate, GtkPlatformWindow::Desktop{theme_, printer_, windows_, app_scheme_});
    if (window->header_bar()) menus_->attach_menu_bar(window->gtk_window(), window->header_bar());
    return window;
}

void GtkPlatform::set_badge_count(std::optional<uint64_t> count) {
    expect_main_thread();
    badge_.show(count);
}

PlatformMenus& GtkPlatform::menus() {
    expect_main_thread();
    return *menus_;
}

void GtkPlatform::set_quit_request_handler(std::function<void()> handler) {
    expect_main_thread();
    quit_request_handler_ = std::move(handler);
}

}  // namespace velmorant
