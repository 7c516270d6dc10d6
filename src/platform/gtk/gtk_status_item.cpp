/*
 * Shows a status-bar item through AppIndicator. The PNG is decoded, turned white when it is a
 * template, and written to a per-process file, because the indicator takes its icon as a name and
 * a folder. It then asks the session bus, without waiting, whether a StatusNotifierWatcher host is
 * registered, through the chain g_bus_get, on_session_bus, Properties.Get and on_host_answer, and
 * logs at most once when none is. The destructor drops the indicator and then deletes the icon
 * file.
 */
#include "platform/gtk/gtk_status_item.hpp"

#include "base/log.hpp"

#include <fmt/format.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

namespace velmorant {
namespace {

// exchange returns the old value, so only the first of any number of failed checks logs.
void say_no_host_once() {
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) log("Velmorant shows no status-bar item: no status-notifier host runs");
}

// A failed call (no watcher on the bus or the timeout passed) counts as no host.
void on_host_answer(GObject* bus, GAsyncResult* result, gpointer) noexcept {
    GError* error = nullptr;
    GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    if (!answer) {
        g_error_free(error);
        say_no_host_once();
        return;
    }
    GVariant* value = nullptr;
    // The property arrives wrapped in a variant; a value that is not a boolean counts as not
    // registered.
    g_variant_get(answer, "(v)", &value);
    bool registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(answer);
    if (!registered) say_no_host_once();
}

void on_session_bus(GObject*, GAsyncResult* result, gpointer) noexcept {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (!bus) {
        g_error_free(error);
        say_no_host_once();
        return;
    }
    // NO_AUTO_START keeps the bus from starting a watcher just to answer; the answer is awaited
    // for up to 5000 ms.
    g_dbus_connection_call(bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                           "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, on_host_answer,
                           nullptr);
    // Releases the reference that g_bus_get_finish returned.
    g_object_unref(bus);
}

// Asks the session bus, without waiting, whether a host will show the item.
void check_for_host() { g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_session_bus, nullptr); }

// Takes the error and frees it; a null error gives "unknown error".
std::string gerror_text(GError* error) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

// Decodes the PNG; a template image is a mask, drawn here in white since the
// status areas of the Linux desktops are dark nearly everywhere.
std::expected<GObjectRef<GdkPixbuf>, std::string> decode_icon(const StatusItemSpec& spec) {
    // When the loader cannot be made, error stays null and the message says "unknown error"; when
    // write fails, close is skipped by the short circuit.
    auto loader = GObjectRef<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
    GError* error = nullptr;
    if (!loader || !gdk_pixbuf_loader_write(loader.get(), spec.icon_png.data(), spec.icon_png.size(), &error) ||
        !gdk_pixbuf_loader_close(loader.get(), &error)) {
        return std::unexpected("the status item's icon cannot be decoded: " + gerror_text(error));
    }
    GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!decoded) return std::unexpected(std::string("the status item's icon cannot be decoded"));
    // The copy has an alpha channel, so each pixel is four bytes, which the loop's x * 4 relies
    // on.
    auto icon = GObjectRef<GdkPixbuf>::adopt(gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0));  // a copy with alpha
    if (spec.icon_is_template) {
        int width = gdk_pixbuf_get_width(icon.get()), height = gdk_pixbuf_get_height(icon.get());
        int stride = gdk_pixbuf_get_rowstride(icon.get());
        guchar* pixels = gdk_pixbuf_get_pixels(icon.get());
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // Rows may be padded, so the row offset uses the stride: pixel (2, 1) is at stride
                // + 8. Only the colour bytes are set, so alpha keeps the mask's shape.
                guchar* pixel = pixels + y * stride + x * 4;
                pixel[0] = pixel[1] = pixel[2] = 255;
            }
        }
    }
    return icon;
}

std::expected<std::string, std::string> write_icon(const StatusItemSpec& spec) {
    auto icon = decode_icon(spec);
    if (!icon) return std::unexpected(icon.error());
    std::string folder = std::string(g_get_user_runtime_dir()) + "/velmorant";
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
        return std::unexpected(fmt::format("cannot make the folder {} for the status item's icon", folder));
    }
    // The process id keeps two running instances with the same id apart, for example id "main" in
    // process 4321 gives status-main-4321.png.
    std::string path = fmt::format("{}/status-{}-{}.png", folder, spec.id, getpid());
    GError* error = nullptr;
    if (!gdk_pixbuf_save(icon->get(), path.c_str(), "png", &error, nullptr)) {
        return std::unexpected("cannot write the status item's icon: " + gerror_text(error));
    }
    return path;
}

}  // namespace

std::expected<std::unique_ptr<GtkStatusItem>, std::string> GtkStatusItem::create(const StatusItemSpec& spec,
                                                                                MenuActivation on_activate,
                                                                                std::function<void()> request_quit) {
    // The icon is written first; if that fails, nothing else is made.
    auto icon_path = write_icon(spec);
    if (!icon_path) return std::unexpected(icon_path.error());
    // The item is made whatever the host check later answers.
    check_for_host();
    return std::unique_ptr<GtkStatusItem>(
        new GtkStatusItem(std::move(*icon_path), spec, std::move(on_activate), std::move(request_quit)));
}

GtkStatusItem::GtkStatusItem(std::string icon_path, const StatusItemSpec& spec, MenuActivation on_activate,
                             std::function<void()> request_quit)
    : icon_path_(std::move(icon_path)),
      menu_(GtkMenuView::Shape::Popup, nullptr, spec.menu, std::move(on_activate), std::move(request_quit)) {
    // The indicator gets the file's stem as the icon name and its folder as the theme path, such
    // as status-main-4321 under .../velmorant.
    std::filesystem::path icon(icon_path_);
    indicator_ = GObjectRef<AppIndicator>::adopt(app_indicator_new_with_path(spec.id.c_str(), icon.stem().c_str(),
                                                                      APP_INDICATOR_CATEGORY_COMMUNICATIONS,
                                                                      icon.parent_path().c_str()));
    app_indicator_set_icon_full(indicator_.get(), icon.stem().c_str(), spec.tooltip.c_str());
    // The indicator's title is what hosts show as its tooltip.
    app_indicator_set_title(indicator_.get(), spec.tooltip.c_str());
    app_indicator_set_menu(indicator_.get(), GTK_MENU(menu_.widget()));
    app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);
}

GtkStatusItem::~GtkStatusItem() {
    // The indicator is released before its icon file is removed.
    indicator_.reset();
    g_unlink(icon_path_.c_str());
}

}  // namespace velmorant
