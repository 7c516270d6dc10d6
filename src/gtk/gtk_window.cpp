#include "gtk/gtk_window.hpp"

#include "gtk/app_scheme.hpp"
#include "gtk/main_thread.hpp"
#include "gtk/print.hpp"
#include "gtk/theme_monitor.hpp"
#include "gtk/web_view.hpp"

#include <fmt/format.h>

#include <cmath>

namespace velmorant {
namespace {

constexpr const char* window_style = "velmorant-window";
constexpr const char* titlebar_style = "velmorant-titlebar";
constexpr const char* painted_style = "velmorant-painted";

// Once a window has the page's colour, the header bar's menu bar and buttons
// take the bar's text colour, whatever the theme gives them. One set of
// rules for every window, loaded once.
constexpr const char* painted_bar_css =
    ".velmorant-titlebar.velmorant-painted { box-shadow: none; }\n"
    ".velmorant-titlebar.velmorant-painted menubar,"
    " .velmorant-titlebar.velmorant-painted menubar > menuitem,"
    " .velmorant-titlebar.velmorant-painted menubar > menuitem label,"
    " .velmorant-titlebar.velmorant-painted button { color: inherit; }\n";

void load_painted_bar_rules(GdkScreen* screen) {
    static GtkCssProvider* rules = nullptr;
    if (rules) return;
    rules = gtk_css_provider_new();
    gtk_css_provider_load_from_data(rules, painted_bar_css, -1, nullptr);
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(rules),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

GObjectRef<GdkPixbuf> decode_png(std::span<const uint8_t> png) {
    auto loader = GObjectRef<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader || !gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr) ||
        !gdk_pixbuf_loader_close(loader.get(), nullptr))
        return {};
    GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
    return decoded ? GObjectRef<GdkPixbuf>::retain(decoded) : GObjectRef<GdkPixbuf>{};
}

void set_icon(GtkWindow* window, const WindowSpec& spec) {
    size_t expected = size_t{spec.icon_width} * spec.icon_height * 4;
    if (expected == 0 || spec.icon_rgba.size() != expected) return;
    GBytes* pixels = g_bytes_new(spec.icon_rgba.data(), spec.icon_rgba.size());
    auto icon = GObjectRef<GdkPixbuf>::adopt(
        gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(spec.icon_width),
                                  static_cast<int>(spec.icon_height), static_cast<int>(spec.icon_width * 4)));
    g_bytes_unref(pixels);
    std::vector<GObjectRef<GdkPixbuf>> sizes{icon};
    for (std::span<const uint8_t> png : spec.icon_pngs) {
        if (auto decoded = decode_png(png)) sizes.push_back(std::move(decoded));
    }
    GList* list = nullptr;
    for (auto it = sizes.rbegin(); it != sizes.rend(); ++it) list = g_list_prepend(list, it->get());
    gtk_window_set_icon_list(window, list);
    // Windows without an icon of their own, the About dialog among them,
    // show the application's.
    gtk_window_set_default_icon_list(list);
    g_list_free(list);
}

GdkRGBA gdk_color(Rgba color) { return GdkRGBA{color.r / 255.0, color.g / 255.0, color.b / 255.0, color.a / 255.0}; }

// Black or white, whichever reads better on `color` (the larger contrast
// ratio of relative luminances).
std::string_view text_color_on(Rgba color) {
    auto linear = [](uint8_t channel) {
        double c = channel / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    double luminance = 0.2126 * linear(color.r) + 0.7152 * linear(color.g) + 0.0722 * linear(color.b);
    double against_black = (luminance + 0.05) / 0.05, against_white = 1.05 / (luminance + 0.05);
    return against_black >= against_white ? "rgba(0, 0, 0, 0.87)" : "rgb(255, 255, 255)";
}

// The window's background, and the header bar's with it, so the bar sits on
// the page's colour the way a transparent title bar would, with a text
// colour that reads on it. The rules reach only the two widgets whose own
// style holds them (and, through the shared rules, the bar's children), so
// a new colour restyles those alone, not every widget of the screen.
std::string background_css(Rgba color) {
    std::string value = fmt::format("rgba({}, {}, {}, {:.3f})", color.r, color.g, color.b, color.a / 255.0);
    return fmt::format(
        ".{0} {{ background: {2}; }}\n"
        ".{1} {{ background: {2}; border-color: {2}; color: {3}; }}\n",
        window_style, titlebar_style, value, text_color_on(color));
}

}  // namespace

void WindowList::remove(GtkPlatformWindow* window) { std::erase(windows_, window); }

GtkPlatformWindow* WindowList::find(std::string_view label) const {
    for (GtkPlatformWindow* window : windows_) {
        if (window->label() == label) return window;
    }
    return nullptr;
}

GtkPlatformWindow::GtkPlatformWindow(const WindowSpec& spec, WindowDelegate& delegate, Desktop desktop)
    : label_(spec.label),
      delegate_(delegate),
      desktop_(desktop),
      window_(GObjectRef<GtkWindow>::retain(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)))),
      web_view_(GObjectRef<WebKitWebView>::adopt(create_web_view(spec))),
      colors_(GObjectRef<GtkCssProvider>::adopt(gtk_css_provider_new())) {
    GtkWindow* window = window_.get();
    gtk_window_set_title(window, spec.title.c_str());
    set_icon(window, spec);
    GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(window));
    gtk_style_context_add_class(style, window_style);
    gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(colors_.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    if (spec.overlay_title_bar) build_header_bar(spec);

    follow_compositing();
    connections_.connect(gtk_widget_get_screen(GTK_WIDGET(window)), "composited-changed", on_composited_changed, this);
    bridge_ = std::make_unique<PageBridge>(web_view_.get(), delegate);
    policy_ = std::make_unique<WebViewPolicy>(web_view_.get(), delegate);
    if (spec.drag_drop_handler) take_file_drops();

    GtkWidget* view = GTK_WIDGET(web_view_.get());
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show(view);
    // Both sizes are the web view's, below the header bar, as GTK measures
    // a window's default size. The asked minimum first, so the window's
    // measure around it is the frame and the bar alone.
    if (spec.min_width > 0 || spec.min_height > 0) gtk_widget_set_size_request(view, spec.min_width, spec.min_height);
    auto [least, first] = fitted_sizes(spec);
    if (least.width > 0 || least.height > 0) gtk_widget_set_size_request(view, least.width, least.height);
    gtk_window_set_default_size(window, first.width, first.height);
    gtk_widget_grab_focus(view);

    connections_.connect(window, "delete-event", on_delete, this);
    connections_.connect(window, "notify::is-active", on_active_changed, this);
    connections_.connect(window, "window-state-event", on_window_state, this);
    connections_.connect(window, "key-press-event", on_key_press, this);
    connections_.connect(view, "button-press-event", on_button_press, this);
    connections_.connect(view, "button-release-event", on_button_release, this);
    connections_.connect(view, "print", on_page_print, this);
    desktop_.windows.add(this);
    theme_listener_ = desktop_.theme.add_listener([this](Theme theme) {
        delegate_.window_event(WindowEvent{WindowEvent::Kind::ThemeChanged, theme});
    });

    if (spec.visible) gtk_widget_show(GTK_WIDGET(window));
    if (!spec.url.empty()) load(spec.url);
}

GtkPlatformWindow::~GtkPlatformWindow() {
    connections_.disconnect_all();
    desktop_.theme.remove_listener(theme_listener_);
    desktop_.windows.remove(this);
    bridge_.reset();
    policy_.reset();
    gtk_widget_destroy(GTK_WIDGET(window_.get()));
}

// The asked sizes where the work area of the monitor has room for them with
// the header bar; otherwise as much as it takes. The minimum yields to the
// work area too: a window larger than the screen has its buttons out of
// reach, and on a small screen a page that is cramped still works.
GtkPlatformWindow::Sizes GtkPlatformWindow::fitted_sizes(const WindowSpec& spec) const {
    Sizes sizes{{spec.min_width, spec.min_height}, {spec.width, spec.height}};
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return sizes;
    GdkRectangle work_area;
    gdk_monitor_get_workarea(monitor, &work_area);
    // What the window adds around the web view: the header bar and the
    // frame it draws itself.
    GtkWidget* view = GTK_WIDGET(web_view_.get());
    GtkRequisition window_least, view_least;
    gtk_widget_get_preferred_size(GTK_WIDGET(window_.get()), &window_least, nullptr);
    gtk_widget_get_preferred_size(view, &view_least, nullptr);
    int room_width = std::max(work_area.width - (window_least.width - view_least.width), 1);
    int room_height = std::max(work_area.height - (window_least.height - view_least.height), 1);
    sizes.least.width = std::min(sizes.least.width, room_width);
    sizes.least.height = std::min(sizes.least.height, room_height);
    sizes.first.width = std::max(std::min(sizes.first.width, room_width), sizes.least.width);
    sizes.first.height = std::max(std::min(sizes.first.height, room_height), sizes.least.height);
    return sizes;
}

void GtkPlatformWindow::build_header_bar(const WindowSpec& spec) {
    header_bar_ = GObjectRef<GtkHeaderBar>::retain(GTK_HEADER_BAR(gtk_header_bar_new()));
    GtkHeaderBar* bar = header_bar_.get();
    gtk_header_bar_set_show_close_button(bar, TRUE);
    // The window takes its title from the bar's, so the bar keeps it even
    // when an empty custom title hides it: otherwise task lists show the
    // program's file name.
    gtk_header_bar_set_title(bar, spec.title.c_str());
    if (spec.hide_title) gtk_header_bar_set_custom_title(bar, gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
    GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(bar));
    gtk_style_context_add_class(style, titlebar_style);
    gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(colors_.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_widget_show_all(GTK_WIDGET(bar));
    gtk_window_set_titlebar(window_.get(), GTK_WIDGET(bar));
}

// Our own pages go to the engine straight from memory, under their address:
// through the scheme, a page would first travel to the network process and
// back through this thread, which holds its first paint up by some 10 ms.
// The files they load still come through the scheme.
void GtkPlatformWindow::load(const std::string& url) {
    std::optional<std::string> page = desktop_.pages.page_at(url);
    if (!page) {
        webkit_web_view_load_uri(web_view_.get(), url.c_str());
        return;
    }
    GBytes* bytes = bytes_owning(std::move(*page));
    webkit_web_view_load_bytes(web_view_.get(), bytes, "text/html", "UTF-8", url.c_str());
    g_bytes_unref(bytes);
}

// The platform's own drop handling: dropped files go to the window, which
// reports them as a window event, instead of to the page.
void GtkPlatformWindow::take_file_drops() {
    gtk_drag_dest_unset(GTK_WIDGET(web_view_.get()));
    GtkTargetEntry files{const_cast<char*>("text/uri-list"), 0, 0};
    gtk_drag_dest_set(GTK_WIDGET(window_.get()), GTK_DEST_DEFAULT_ALL, &files, 1, GDK_ACTION_COPY);
    connections_.connect(window_.get(), "drag-data-received", on_files_dropped, this);
}

// Without a compositing manager the X server asks the window to draw again
// what a closed menu or another window uncovered, and WebKit's accelerated
// drawing leaves such places blank until the page changes; its plain
// drawing answers them. With a compositor, WebKit decides.
void GtkPlatformWindow::follow_compositing() {
    WebKitSettings* settings = webkit_web_view_get_settings(web_view_.get());
    if (!engine_acceleration_) engine_acceleration_ = webkit_settings_get_hardware_acceleration_policy(settings);
    bool composited = gdk_screen_is_composited(gtk_widget_get_screen(GTK_WIDGET(window_.get())));
    webkit_settings_set_hardware_acceleration_policy(
        settings, composited ? *engine_acceleration_ : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

void GtkPlatformWindow::on_composited_changed(GdkScreen*, gpointer self) noexcept {
    static_cast<GtkPlatformWindow*>(self)->follow_compositing();
}

// --- operations ---

void GtkPlatformWindow::navigate(const std::string& url) {
    expect_main_thread();
    load(url);
}

bool GtkPlatformWindow::evaluate_script(const std::string& script) {
    expect_main_thread();
    webkit_web_view_evaluate_javascript(web_view_.get(), script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    return true;
}

std::optional<std::string> GtkPlatformWindow::url() const {
    expect_main_thread();
    const char* uri = webkit_web_view_get_uri(web_view_.get());
    if (!uri) return std::nullopt;
    return std::string(uri);
}

void GtkPlatformWindow::show() {
    expect_main_thread();
    gtk_window_present(window_.get());
}

void GtkPlatformWindow::hide() {
    expect_main_thread();
    gtk_widget_hide(GTK_WIDGET(window_.get()));
}

void GtkPlatformWindow::minimize() {
    expect_main_thread();
    gtk_window_iconify(window_.get());
}

void GtkPlatformWindow::unminimize() {
    expect_main_thread();
    gtk_window_deiconify(window_.get());
}

void GtkPlatformWindow::focus() {
    expect_main_thread();
    gtk_window_present_with_time(window_.get(), gtk_get_current_event_time());
    gtk_widget_grab_focus(GTK_WIDGET(web_view_.get()));
}

bool GtkPlatformWindow::is_visible() const {
    expect_main_thread();
    return gtk_widget_get_visible(GTK_WIDGET(window_.get()));
}

bool GtkPlatformWindow::is_focused() const {
    expect_main_thread();
    return gtk_window_is_active(window_.get());
}

Theme GtkPlatformWindow::theme() const {
    expect_main_thread();
    return desktop_.theme.current();
}

// A colour the window already has changes nothing: a new background makes
// the web process draw the page again, and the bar restyles, both while the
// page is being painted.
bool GtkPlatformWindow::set_background_color(Rgba color) {
    expect_main_thread();
    std::string css = background_css(color);
    if (css == colors_css_) return true;
    if (!gtk_css_provider_load_from_data(colors_.get(), css.c_str(), static_cast<gssize>(css.size()), nullptr))
        return false;
    if (colors_css_.empty() && header_bar_) {
        load_painted_bar_rules(gtk_widget_get_screen(GTK_WIDGET(window_.get())));
        gtk_style_context_add_class(gtk_widget_get_style_context(GTK_WIDGET(header_bar_.get())), painted_style);
    }
    colors_css_ = std::move(css);
    return true;
}

bool GtkPlatformWindow::set_webview_background_color(Rgba color) {
    expect_main_thread();
    GdkRGBA rgba = gdk_color(color), current;
    webkit_web_view_get_background_color(web_view_.get(), &current);
    if (!gdk_rgba_equal(&rgba, &current)) webkit_web_view_set_background_color(web_view_.get(), &rgba);
    return true;
}

void GtkPlatformWindow::start_dragging() {
    expect_main_thread();
    // Without a press still held there is nothing to move with.
    auto press = std::exchange(press_, std::nullopt);
    if (!press) return;
    gtk_window_begin_move_drag(window_.get(), static_cast<int>(press->button), press->x_root, press->y_root,
                               press->time);
}

void GtkPlatformWindow::toggle_maximize() {
    expect_main_thread();
    if (gtk_window_is_maximized(window_.get())) {
        gtk_window_unmaximize(window_.get());
    } else {
        gtk_window_maximize(window_.get());
    }
}

void GtkPlatformWindow::clear_caches(std::function<void()> done) {
    expect_main_thread();
    WebKitWebsiteDataManager* data = webkit_web_view_get_website_data_manager(web_view_.get());
    auto types = static_cast<WebKitWebsiteDataTypes>(WEBKIT_WEBSITE_DATA_DISK_CACHE | WEBKIT_WEBSITE_DATA_MEMORY_CACHE);
    auto* pending = new std::function<void()>(std::move(done));
    webkit_website_data_manager_clear(
        data, types, 0, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer user_data) noexcept {
            std::unique_ptr<std::function<void()>> finished(static_cast<std::function<void()>*>(user_data));
            // A failure leaves nothing to retry; `finished` runs either way.
            webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, nullptr);
            guarded("the end of a cache removal", [&] {
                if (*finished) (*finished)();
            });
        },
        pending);
}

void GtkPlatformWindow::print(double margin_points) {
    expect_main_thread();
    desktop_.printer.print(window_.get(), web_view_.get(), margin_points);
}

// --- events ---

gboolean GtkPlatformWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) noexcept {
    guarded("a close request", [&] {
        static_cast<GtkPlatformWindow*>(self)->delegate_.window_event({WindowEvent::Kind::CloseRequested});
    });
    return TRUE;  // only the program closes its windows
}

// window.print(): WebKit's own dialog would bypass the window's print path;
// the window hears of it instead.
gboolean GtkPlatformWindow::on_page_print(WebKitWebView*, WebKitPrintOperation*, gpointer self) noexcept {
    guarded("a page's print request", [&] {
        static_cast<GtkPlatformWindow*>(self)->delegate_.window_event({WindowEvent::Kind::PrintRequested});
    });
    return TRUE;
}

void GtkPlatformWindow::on_active_changed(GObject*, GParamSpec*, gpointer self) noexcept {
    auto* window = static_cast<GtkPlatformWindow*>(self);
    guarded("a focus change", [&] {
        bool active = gtk_window_is_active(window->window_.get());
        window->delegate_.window_event({active ? WindowEvent::Kind::Focused : WindowEvent::Kind::Unfocused});
    });
}

gboolean GtkPlatformWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) noexcept {
    auto* window = static_cast<GtkPlatformWindow*>(self);
    if ((event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) && window->header_bar_) {
        bool fullscreen = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
        gtk_widget_set_visible(GTK_WIDGET(window->header_bar_.get()), !fullscreen);
    }
    return FALSE;
}

// GTK lets the window's accelerators see a key before the focused widget,
// so a menu key would beat a text field to its own editing keys
// (Control+Backspace, Shift+Control+U). While the page has the focus it
// sees each key first; WebKit hands back the keys the page did not use,
// and those then take GTK's usual way, accelerators first.
gboolean GtkPlatformWindow::on_key_press(GtkWidget*, GdkEventKey* event, gpointer self) noexcept {
    auto* window = static_cast<GtkPlatformWindow*>(self);
    GtkWidget* view = GTK_WIDGET(window->web_view_.get());
    if (gtk_window_get_focus(window->window_.get()) != view) return FALSE;
    KeyPress key{event->window, event->time, event->keyval, event->state, event->hardware_keycode};
    if (window->page_key_ == key) {
        window->page_key_.reset();
        return FALSE;
    }
    window->page_key_ = key;
    return gtk_widget_event(view, reinterpret_cast<GdkEvent*>(event));
}

gboolean GtkPlatformWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) noexcept {
    if (event->type == GDK_BUTTON_PRESS) {
        static_cast<GtkPlatformWindow*>(self)->press_ =
            Press{event->button, static_cast<int>(event->x_root), static_cast<int>(event->y_root), event->time};
    }
    return FALSE;  // the page sees the press as usual
}

gboolean GtkPlatformWindow::on_button_release(GtkWidget*, GdkEventButton*, gpointer self) noexcept {
    static_cast<GtkPlatformWindow*>(self)->press_.reset();
    return FALSE;
}

void GtkPlatformWindow::on_files_dropped(GtkWidget*, GdkDragContext*, int, int, GtkSelectionData*, unsigned, unsigned,
                                         gpointer self) noexcept {
    // GTK finishes the drop itself (GTK_DEST_DEFAULT_DROP).
    guarded("a file drop",
            [&] { static_cast<GtkPlatformWindow*>(self)->delegate_.window_event({WindowEvent::Kind::Other}); });
}

}  // namespace velmorant
