#include "gtk/dock_badge.hpp"

#include <limits>

namespace velmorant {
namespace {

// The signal's body (sa{sv}): the application's URI and the badge's state.
GVariant* update_parameters(const std::string& desktop_file_id, std::optional<uint64_t> count) {
    // The count travels as int64; a larger one shows the largest it can hold.
    constexpr uint64_t largest = std::numeric_limits<int64_t>::max();
    auto shown = static_cast<int64_t>(count ? std::min(*count, largest) : 0);
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(shown));
    g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(count.has_value()));
    std::string app_uri = "application://" + desktop_file_id;
    return g_variant_new("(sa{sv})", app_uri.c_str(), &properties);
}

}  // namespace

std::string launcher_entry_path(const std::string& desktop_file_id) {
    // Listeners match on the interface and the application URI; the path only
    // has to be a valid object path of our own.
    std::string path = "/com/canonical/unity/launcherentry/";
    for (char c : desktop_file_id) path += g_ascii_isalnum(c) ? c : '_';
    return path;
}

DockBadge::DockBadge(SessionBus& bus) : bus_(bus), cancellable_(GObjectRef<GCancellable>::adopt(g_cancellable_new())) {}

DockBadge::~DockBadge() { g_cancellable_cancel(cancellable_.get()); }

void DockBadge::show(std::optional<uint64_t> count) {
    if (desktop_file_id_.empty()) return;
    wanted_ = count;
    // The end of a flush, or the bus once it is there, sends the latest value.
    if (flushing_ || awaiting_bus_) return;
    awaiting_bus_ = true;
    bus_.when_ready([this](GDBusConnection* connection) {
        awaiting_bus_ = false;
        send_wanted(connection);
    });
}

void DockBadge::send_wanted(GDBusConnection* connection) {
    if (flushing_ || (told_ && sent_ == wanted_)) return;
    // A failed emission (the bus went away) changes nothing worth telling.
    g_dbus_connection_emit_signal(connection, nullptr, launcher_entry_path(desktop_file_id_).c_str(),
                                  launcher_entry_interface, launcher_entry_signal,
                                  update_parameters(desktop_file_id_, wanted_), nullptr);
    sent_ = wanted_;
    told_ = true;
    flushing_ = true;
    g_dbus_connection_flush(connection, cancellable_.get(), &DockBadge::on_flushed, this);
}

void DockBadge::on_flushed(GObject* connection, GAsyncResult* result, gpointer self) noexcept {
    GErrorPtr error;
    bool flushed = g_dbus_connection_flush_finish(G_DBUS_CONNECTION(connection), result, error.out());
    // A cancelled flush means the badge is gone: touch nothing.
    if (!flushed && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    auto* badge = static_cast<DockBadge*>(self);
    badge->flushing_ = false;
    badge->send_wanted(G_DBUS_CONNECTION(connection));
}

}  // namespace velmorant
