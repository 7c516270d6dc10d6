/*
 * Decides light or dark from the appearance portal's color-scheme when it states one, and from
 * GTK's settings otherwise. GTK property notifications, the portal's first Read reply and its
 * SettingChanged signals all end in recheck, which tells listeners only when the answer differs
 * from last_. A portal preference is also written into GTK's prefer-dark setting, and GTK's
 * earlier value is kept for restoring.
 */
#include "gtk/theme_monitor.hpp"

#include <string_view>

namespace velmorant {
namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* portal_settings = "org.freedesktop.portal.Settings";
constexpr const char* appearance = "org.freedesktop.appearance";
constexpr const char* color_scheme = "color-scheme";

// The portal's Read wraps the value in one variant more than ReadOne and the
// SettingChanged signal do; unwrap any depth.
GVariant* unwrap(GVariant* value) {
    // Takes its own reference first so each loop step can drop the outer layer the same way; the
    // caller owns, and must unref, the result.
    GVariant* inner = g_variant_ref(value);
    while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
        GVariant* next = g_variant_get_variant(inner);
        g_variant_unref(inner);
        inner = next;
    }
    return inner;
}

bool ends_with_dark(std::string_view name) {
    constexpr std::string_view suffix = "-dark";
    if (name.size() < suffix.size()) return false;
    // The match ignores case: "Adwaita-dark" and "Adwaita-DARK" match, while "dark" alone never
    // does, being shorter than "-dark".
    return g_ascii_strncasecmp(name.data() + name.size() - suffix.size(), suffix.data(), suffix.size()) == 0;
}

}  // namespace

std::optional<Theme> theme_of_color_scheme(uint32_t value) {
    // Any other value, 0 among them, gives no preference, so GTK's settings decide.
    if (value == 1) return Theme::Dark;
    if (value == 2) return Theme::Light;
    return std::nullopt;
}

Theme theme_of_gtk_settings(bool prefer_dark, const char* theme_name) {
    return prefer_dark || (theme_name && ends_with_dark(theme_name)) ? Theme::Dark : Theme::Light;
}

ThemeMonitor::ThemeMonitor(SessionBus& bus)
    : settings_(gtk_settings_get_default()), cancellable_(GObjectRef<GCancellable>::adopt(g_cancellable_new())) {
    // gtk_settings_get_default may give null, for example with no display; current() then answers
    // Light.
    if (settings_) {
        connections_.connect(settings_, "notify::gtk-application-prefer-dark-theme", on_gtk_setting, this);
        connections_.connect(settings_, "notify::gtk-theme-name", on_gtk_setting, this);
    }
    last_ = current();
    // No `absent` callback is given: without a session bus, GTK's settings stay the only source.
    bus.when_ready([this](GDBusConnection* connection) { watch_portal(connection); });
}

ThemeMonitor::~ThemeMonitor() {
    // A pending Read then finishes with a null reply, which on_portal_read drops without touching
    // this object.
    g_cancellable_cancel(cancellable_.get());
    if (portal_subscription_) g_dbus_connection_signal_unsubscribe(portal_connection_.get(), portal_subscription_);
}

Theme ThemeMonitor::current() const {
    if (portal_theme_) return *portal_theme_;
    if (!settings_) return Theme::Light;
    gboolean prefer_dark = FALSE;
    char* name = nullptr;
    g_object_get(settings_, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
    GCharPtr owned_name(name);
    return theme_of_gtk_settings(prefer_dark, owned_name.get());
}

uint64_t ThemeMonitor::add_listener(Listener listener) {
    uint64_t id = next_listener_++;
    listeners_.emplace(id, std::move(listener));
    return id;
}

void ThemeMonitor::remove_listener(uint64_t id) { listeners_.erase(id); }

void ThemeMonitor::watch_portal(GDBusConnection* connection) {
    portal_connection_ = GObjectRef<GDBusConnection>::retain(connection);
    // Subscribed before the Read is sent, and filtered on the appearance namespace as the signal's
    // first argument; other keys in it are sifted out in on_portal_changed.
    portal_subscription_ =
        g_dbus_connection_signal_subscribe(connection, portal_name, portal_settings, "SettingChanged", portal_path,
                                           appearance, G_DBUS_SIGNAL_FLAGS_NONE, on_portal_changed, this, nullptr);
    g_dbus_connection_call(connection, portal_name, portal_path, portal_settings, "Read",
                           g_variant_new("(ss)", appearance, color_scheme), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, cancellable_.get(), on_portal_read, this);
}

void ThemeMonitor::on_portal_read(GObject* source, GAsyncResult* result, gpointer self) noexcept {
    GErrorPtr error;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out());
    // No portal, or no such setting: GTK's settings decide. Cancelled: we are gone.
    if (!reply) return;
    guarded("reading the appearance portal", [&] {
        // The (v) reply's only child is the setting's value, still wrapped; portal_said unwraps
        // it.
        GVariant* value = g_variant_get_child_value(reply, 0);
        static_cast<ThemeMonitor*>(self)->portal_said(value);
        g_variant_unref(value);
    });
    g_variant_unref(reply);
}

void ThemeMonitor::on_portal_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                                     GVariant* parameters, gpointer self) noexcept {
    guarded("an appearance portal change", [&] {
        const char* name_space = nullptr;
        const char* key = nullptr;
        GVariant* value = nullptr;
        // &s borrows the strings from parameters; v gives a new reference, dropped below.
        g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
        if (std::string_view(key) == color_scheme) static_cast<ThemeMonitor*>(self)->portal_said(value);
        g_variant_unref(value);
    });
}

void ThemeMonitor::portal_said(GVariant* value) {
    GVariant* scheme = unwrap(value);
    // A value of another type, or an unknown number such as 0, clears the portal preference, so
    // GTK's settings decide again.
    portal_theme_ = g_variant_is_of_type(scheme, G_VARIANT_TYPE_UINT32)
                        ? theme_of_color_scheme(g_variant_get_uint32(scheme))
                        : std::nullopt;
    g_variant_unref(scheme);
    if (settings_) follow_portal_in_gtk();
    recheck();
}

// GTK draws the header bar, and WebKit answers prefers-color-scheme, from
// GTK's own setting: it follows the portal's preference while there is one,
// and gets its own value back when the preference goes.
void ThemeMonitor::follow_portal_in_gtk() {
    if (portal_theme_) {
        // GTK's value is saved only when the portal first takes over; a later save would record
        // the portal's own written value instead.
        if (!gtk_own_preference_) {
            gboolean own = FALSE;
            g_object_get(settings_, "gtk-application-prefer-dark-theme", &own, nullptr);
            gtk_own_preference_ = own;
        }
        // Notifies on_gtk_setting when it changes, which rechecks.
        g_object_set(settings_, "gtk-application-prefer-dark-theme", *portal_theme_ == Theme::Dark, nullptr);
    } else if (auto own = std::exchange(gtk_own_preference_, std::nullopt)) {
        g_object_set(settings_, "gtk-application-prefer-dark-theme", *own, nullptr);
    }
}

void ThemeMonitor::on_gtk_setting(GObject*, GParamSpec*, gpointer self) noexcept {
    guarded("a GTK theme change", [&] { static_cast<ThemeMonitor*>(self)->recheck(); });
}

void ThemeMonitor::recheck() {
    Theme now = current();
    // When follow_portal_in_gtk changed GTK's setting, its notify already ran recheck;
    // portal_said's own recheck then finds no change and stays quiet.
    if (now == last_) return;
    last_ = now;
    // A listener may remove itself while it runs.
    auto listeners = listeners_;
    for (auto& [id, listener] : listeners) listener(now);
}

}  // namespace velmorant
