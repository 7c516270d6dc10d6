#include "gtk/gtk_status_item.hpp"

#include "base/locked.hpp"
#include "base/log.hpp"

#include <fmt/format.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <vector>

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>  // last: Xlib's macros clash with other headers

namespace velmorant {
namespace {

// Whether an XEmbed tray manager owns the system tray of the default
// screen: without a status-notifier host, the indicator falls back to it
// and shows there.
bool xembed_tray_runs() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    GdkScreen* screen = gdk_display_get_default_screen(display);
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    std::string selection = fmt::format("_NET_SYSTEM_TRAY_S{}", gdk_x11_screen_get_screen_number(screen));
    return XGetSelectionOwner(x, XInternAtom(x, selection.c_str(), False)) != 0;
}

// Said only when the item can show nowhere: neither a status-notifier host
// nor a tray takes it.
void say_no_host_once() {
    static std::atomic<bool> said{false};
    if (xembed_tray_runs()) return;
    if (!said.exchange(true)) log("shows no status-bar item: no status-notifier host runs");
}

void on_host_answer(GObject* bus, GAsyncResult* result, gpointer data) noexcept {
    std::unique_ptr<std::shared_ptr<HostWatch>> watch(static_cast<std::shared_ptr<HostWatch>*>(data));
    GError* error = nullptr;
    GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    if (!answer) {
        g_error_free(error);
        (*watch)->host = false;
        return;
    }
    GVariant* value = nullptr;
    g_variant_get(answer, "(v)", &value);
    (*watch)->watcher_runs = true;
    (*watch)->host = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(answer);
}

void ask_for_host(GDBusConnection* bus, const std::shared_ptr<HostWatch>& watch) {
    g_dbus_connection_call(
        bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, on_host_answer, new std::shared_ptr<HostWatch>(watch));
}

// A host that comes or goes after the start: a panel (re)started.
void on_host_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal, GVariant*,
                    gpointer data) noexcept {
    auto* watch = static_cast<HostWatch*>(data);
    watch->watcher_runs = true;
    watch->host = g_str_equal(signal, "StatusNotifierHostRegistered");
}

// Without a status-notifier host the indicator falls back to an XEmbed
// tray icon (GtkStatusIcon), which Wayland has no place for: GTK only
// complains about it there. On Wayland the item stays without a fallback.
GtkStatusIcon* no_fallback(AppIndicator*) noexcept { return nullptr; }
void no_unfallback(AppIndicator*, GtkStatusIcon*) noexcept {}

void keep_off_the_tray_on_wayland(const AppIndicatorLibrary& indicators) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_WAYLAND_DISPLAY(display)) return;
    // Kept for the process: the class outlives every indicator.
    auto* klass = static_cast<AppIndicatorClass*>(g_type_class_ref(indicators.app_indicator_get_type()));
    klass->fallback = no_fallback;
    klass->unfallback = no_unfallback;
}

// A panel started just before the program brings up its host and tray some
// seconds later (xfce4-panel: about five on a first start), and the item
// then shows there.
constexpr unsigned host_grace_seconds = 6;

// The icon files of the items, removed when the process ends normally: the
// platform, and with it the items, stays to the end and is never destroyed.
class IconFiles {
public:
    static IconFiles& instance() {
        static IconFiles files;
        return files;
    }
    ~IconFiles() {
        paths_.with_lock([](auto& paths) {
            for (const std::string& path : paths) g_unlink(path.c_str());
        });
    }
    void add(const std::string& path) {
        paths_.with_lock([&](auto& paths) { paths.push_back(path); });
    }
    void remove(const std::string& path) {
        g_unlink(path.c_str());
        paths_.with_lock([&](auto& paths) { std::erase(paths, path); });
    }

private:
    Locked<std::vector<std::string>> paths_;
};

std::string gerror_text(GError* error) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

std::expected<GObjectRef<GdkPixbuf>, std::string> decode_icon(const StatusItemSpec& spec) {
    auto loader = GObjectRef<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
    GError* error = nullptr;
    if (!loader || !gdk_pixbuf_loader_write(loader.get(), spec.icon_png.data(), spec.icon_png.size(), &error) ||
        !gdk_pixbuf_loader_close(loader.get(), &error)) {
        return std::unexpected("the status item's icon cannot be decoded: " + gerror_text(error));
    }
    GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!decoded) return std::unexpected(std::string("the status item's icon cannot be decoded"));
    return GObjectRef<GdkPixbuf>::adopt(gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0));  // a copy with alpha
}

// A template image is a mask: written as a symbolic icon, a square per
// pixel at the mask's opacity, which panels tint to suit their own colours.
// Those that do not show the grey that symbolic icons come in, which reads
// on light and dark panels alike.
std::string symbolic_svg(GdkPixbuf* mask) {
    int width = gdk_pixbuf_get_width(mask), height = gdk_pixbuf_get_height(mask);
    int stride = gdk_pixbuf_get_rowstride(mask);
    const guchar* pixels = gdk_pixbuf_get_pixels(mask);
    std::map<int, std::string> squares;  // by opacity
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int alpha = pixels[y * stride + x * 4 + 3];
            if (alpha > 0) squares[alpha] += fmt::format("M{},{}h1v1h-1z", x, y);
        }
    }
    std::string svg =
        fmt::format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" viewBox=\"0 0 {0} {1}\">\n",
                    width, height);
    for (const auto& [alpha, path] : squares) {
        svg += fmt::format("<path fill=\"#bebebe\" fill-opacity=\"{:.3f}\" d=\"{}\"/>\n", alpha / 255.0, path);
    }
    return svg + "</svg>\n";
}

// The same mask as GTK's own symbolic icons come: black at the mask's
// opacity, which GTK paints in the text colour. GTK prefers it to the SVG,
// so a panel drawn by GTK, and the tray icon this process draws itself
// when no host runs, need no SVG renderer (librsvg alone is some 6 MiB).
GObjectRef<GdkPixbuf> symbolic_png(GdkPixbuf* mask) {
    auto black = GObjectRef<GdkPixbuf>::adopt(gdk_pixbuf_copy(mask));
    int width = gdk_pixbuf_get_width(black.get()), height = gdk_pixbuf_get_height(black.get());
    int stride = gdk_pixbuf_get_rowstride(black.get());
    guchar* pixels = gdk_pixbuf_get_pixels(black.get());
    for (int y = 0; y < height; ++y) {
        for (guchar* pixel = pixels + y * stride; pixel != pixels + y * stride + width * 4; pixel += 4) {
            pixel[0] = pixel[1] = pixel[2] = 0;
        }
    }
    return black;
}

std::expected<void, std::string> save_png(GdkPixbuf* image, const std::string& path) {
    GError* error = nullptr;
    if (!gdk_pixbuf_save(image, path.c_str(), "png", &error, nullptr)) {
        return std::unexpected("cannot write the status item's icon: " + gerror_text(error));
    }
    return {};
}

std::expected<void, std::string> save_text(const std::string& text, const std::string& path) {
    GError* error = nullptr;
    if (!g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()), &error)) {
        return std::unexpected("cannot write the status item's icon: " + gerror_text(error));
    }
    return {};
}

// Writes the icon's files; on a failure none stays.
std::expected<StatusIconFiles, std::string> write_icon(const StatusItemSpec& spec) {
    auto icon = decode_icon(spec);
    if (!icon) return std::unexpected(icon.error());
    StatusIconFiles written;
    written.folder = std::string(g_get_user_runtime_dir()) + "/velmorant";
    if (g_mkdir_with_parents(written.folder.c_str(), 0700) != 0) {
        return std::unexpected(fmt::format("cannot make the folder {} for the status item's icon", written.folder));
    }
    auto write = [&](const std::string& suffix, auto save) -> std::expected<void, std::string> {
        std::string path = written.folder + "/" + written.name + suffix;
        auto saved = save(path);
        if (!saved) {
            for (const std::string& file : written.paths) g_unlink(file.c_str());
            return saved;
        }
        written.paths.push_back(std::move(path));
        return {};
    };
    if (!spec.icon_is_template) {
        written.name = fmt::format("status-{}-{}", spec.id, getpid());
        auto saved = write(".png", [&](const std::string& path) { return save_png(icon->get(), path); });
        if (!saved) return std::unexpected(saved.error());
        return written;
    }
    written.name = fmt::format("status-{}-{}-symbolic", spec.id, getpid());
    auto saved = write(".svg", [&](const std::string& path) { return save_text(symbolic_svg(icon->get()), path); });
    if (saved) {
        saved = write(".symbolic.png",
                      [&](const std::string& path) { return save_png(symbolic_png(icon->get()).get(), path); });
    }
    if (!saved) return std::unexpected(saved.error());
    return written;
}

}  // namespace

std::expected<std::unique_ptr<GtkStatusItem>, std::string> GtkStatusItem::create(const StatusItemSpec& spec,
                                                                                 MenuActivation on_activate,
                                                                                 std::function<void()> request_quit,
                                                                                 SessionBus& bus) {
    const auto& indicators = app_indicator_library();
    if (!indicators) return std::unexpected(indicators.error());
    auto icon = write_icon(spec);
    if (!icon) return std::unexpected(icon.error());
    keep_off_the_tray_on_wayland(*indicators);
    for (const std::string& path : icon->paths) IconFiles::instance().add(path);
    std::unique_ptr<GtkStatusItem> item(
        new GtkStatusItem(*indicators, std::move(*icon), spec, std::move(on_activate), std::move(request_quit), bus));
    item->follow_host();
    // Said once a panel starting with the program has had time to come up.
    item->host_check_ = g_timeout_add_seconds(host_grace_seconds, &GtkStatusItem::check_for_host, item.get());
    return item;
}

gboolean GtkStatusItem::check_for_host(gpointer self) noexcept {
    auto* item = static_cast<GtkStatusItem*>(self);
    item->host_check_ = 0;
    guarded("the status-notifier host check", [&] {
        // The indicator watches for the watcher before its own bus
        // connection is there; when the watcher's answer comes first (a
        // loaded machine), it asks the watcher with no connection
        // (g_dbus_proxy_new fails) and never registers. A new indicator,
        // made on the connection that is up by now, registers.
        if (item->host_->watcher_runs && !item->registered()) {
            log("the status-bar item missed the status-notifier watcher; it registers again");
            item->build_indicator();
        }
        if (!item->reachable()) say_no_host_once();
    });
    return G_SOURCE_REMOVE;
}

HostWatch::~HostWatch() {
    for (unsigned subscription : signals) g_dbus_connection_signal_unsubscribe(bus.get(), subscription);
}

void GtkStatusItem::follow_host() {
    bus_.when_ready(
        [watch = host_](GDBusConnection* bus) {
            watch->bus = GObjectRef<GDBusConnection>::retain(bus);
            // The subscriptions end with the watch, so they need not own it.
            for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"}) {
                watch->signals.push_back(g_dbus_connection_signal_subscribe(
                    bus, nullptr, "org.kde.StatusNotifierWatcher", signal, "/StatusNotifierWatcher", nullptr,
                    G_DBUS_SIGNAL_FLAGS_NONE, on_host_signal, watch.get(), nullptr));
            }
            ask_for_host(bus, watch);
        },
        [watch = host_] { watch->host = false; });
}

bool GtkStatusItem::reachable() const { return host_->host.value_or(false) || xembed_tray_runs(); }

GtkStatusItem::GtkStatusItem(const AppIndicatorLibrary& indicators, StatusIconFiles icon, const StatusItemSpec& spec,
                             MenuActivation on_activate, std::function<void()> request_quit, SessionBus& bus)
    : indicators_(indicators),
      bus_(bus),
      icon_(std::move(icon)),
      id_(spec.id),
      tooltip_(spec.tooltip),
      menu_(GtkMenuView::Shape::Popup, nullptr, spec.menu, std::move(on_activate), std::move(request_quit)) {
    build_indicator();
}

void GtkStatusItem::build_indicator() {
    indicator_ = GObjectRef<AppIndicator>::adopt(indicators_.app_indicator_new_with_path(
        id_.c_str(), icon_.name.c_str(), APP_INDICATOR_CATEGORY_COMMUNICATIONS, icon_.folder.c_str()));
    indicators_.app_indicator_set_icon_full(indicator_.get(), icon_.name.c_str(), tooltip_.c_str());
    // The indicator's title is what hosts show as its tooltip.
    indicators_.app_indicator_set_title(indicator_.get(), tooltip_.c_str());
    indicators_.app_indicator_set_menu(indicator_.get(), GTK_MENU(menu_.widget()));
    indicators_.app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);
}

bool GtkStatusItem::registered() const {
    gboolean connected = FALSE;
    g_object_get(indicator_.get(), "connected", &connected, nullptr);
    return connected;
}

GtkStatusItem::~GtkStatusItem() {
    if (host_check_) g_source_remove(host_check_);
    indicator_.reset();
    for (const std::string& path : icon_.paths) IconFiles::instance().remove(path);
}

}  // namespace velmorant
