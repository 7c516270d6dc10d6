#include "platform/gtk/dock_badge.hpp"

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

void DockBadge::show(std::optional<uint64_t> count) {
    if (desktop_file_id_.empty()) return;
    bus_.when_ready([id = desktop_file_id_, count](GDBusConnection* connection) {
        GVariant* parameters = update_parameters(id, count);
        // A failed emission (the bus went away) changes nothing worth telling.
        g_dbus_connection_emit_signal(connection, nullptr, launcher_entry_path(id).c_str(), launcher_entry_interface,
                                      launcher_entry_signal, parameters, nullptr);
    });
}

}  // namespace velmorant
