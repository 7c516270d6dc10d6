// The desktop's appearance from the freedesktop settings portal, with a
// stand-in portal on the test's session bus.

#include "gtk/theme_monitor.hpp"
#include "gui_fixture.hpp"

#include <gtest/gtest.h>

namespace velmorant::gui {
namespace {

constexpr const char* portal_xml = R"(<node>
  <interface name='org.freedesktop.portal.Settings'>
    <method name='Read'>
      <arg type='s' name='namespace' direction='in'/>
      <arg type='s' name='key' direction='in'/>
      <arg type='v' name='value' direction='out'/>
    </method>
    <signal name='SettingChanged'>
      <arg type='s'/><arg type='s'/><arg type='v'/>
    </signal>
  </interface>
</node>)";

// Answers "color-scheme" as the real portal's Read does (a variant in a
// variant) and announces changes with SettingChanged.
class FakePortal {
public:
    explicit FakePortal(uint32_t scheme) : scheme_(scheme) {
        bus_ = GObjectRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
        info_ = g_dbus_node_info_new_for_xml(portal_xml, nullptr);
        static const GDBusInterfaceVTable vtable{read, nullptr, nullptr, {}};
        registration_ = g_dbus_connection_register_object(bus_.get(), "/org/freedesktop/portal/desktop",
                                                          info_->interfaces[0], &vtable, this, nullptr, nullptr);
        owner_ = g_bus_own_name_on_connection(
            bus_.get(), "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, const char*, gpointer self) noexcept {
                static_cast<FakePortal*>(self)->owned_ = true;
            },
            nullptr, this, nullptr);
    }
    ~FakePortal() {
        g_bus_unown_name(owner_);
        g_dbus_connection_unregister_object(bus_.get(), registration_);
        g_dbus_node_info_unref(info_);
    }

    bool owned() const { return owned_; }

    void change(uint32_t scheme) {
        scheme_ = scheme;
        g_dbus_connection_emit_signal(
            bus_.get(), nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "SettingChanged",
            g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(scheme)),
            nullptr);
    }

private:
    static void read(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                     GDBusMethodInvocation* invocation, gpointer self) noexcept {
        GVariant* value = g_variant_new_variant(g_variant_new_uint32(static_cast<FakePortal*>(self)->scheme_));
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    }

    GObjectRef<GDBusConnection> bus_;
    GDBusNodeInfo* info_ = nullptr;
    unsigned registration_ = 0;
    unsigned owner_ = 0;
    bool owned_ = false;
    uint32_t scheme_;
};

bool gtk_prefers_dark() {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark;
}

// GTK's settings belong to the process, so the test needs a process whose
// platform (and its theme monitor) is not there to change them too; ctest
// runs every test in a process of its own.
TEST(Theme, FollowsTheAppearancePortalAndLetsGtkFollowIt) {
    if (platform_started()) GTEST_SKIP() << "needs a process without the platform";
    ASSERT_TRUE(start_gtk());
    ASSERT_FALSE(gtk_prefers_dark());
    FakePortal portal(1);  // prefers dark
    ASSERT_TRUE(pump_until([&] { return portal.owned(); }));

    SessionBus bus;
    ThemeMonitor monitor(bus);
    std::vector<Theme> changes;
    monitor.add_listener([&](Theme theme) { changes.push_back(theme); });

    ASSERT_TRUE(pump_until([&] { return monitor.current() == Theme::Dark; }));
    EXPECT_TRUE(gtk_prefers_dark());

    portal.change(2);  // prefers light
    ASSERT_TRUE(pump_until([&] { return monitor.current() == Theme::Light; }));
    EXPECT_FALSE(gtk_prefers_dark());

    // Without a preference GTK's own setting decides again.
    g_object_set(gtk_settings_get_default(), "gtk-theme-name", "Adwaita-dark", nullptr);
    portal.change(0);
    ASSERT_TRUE(pump_until([&] { return monitor.current() == Theme::Dark; }));
    g_object_set(gtk_settings_get_default(), "gtk-theme-name", "Adwaita", nullptr);
    ASSERT_TRUE(pump_until([&] { return monitor.current() == Theme::Light; }));

    EXPECT_EQ(changes, (std::vector<Theme>{Theme::Dark, Theme::Light, Theme::Dark, Theme::Light}));
}

}  // namespace
}  // namespace velmorant::gui
