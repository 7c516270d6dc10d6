// The unread badge as docks read it: the LauncherEntry signal on the
// session bus, watched here the way a dock does.

#include "gtk/dock_badge.hpp"
#include "config/app_context.hpp"
#include "gui_fixture.hpp"

#include <gtest/gtest.h>

namespace velmorant::gui {
namespace {

struct Update {
    std::string app_uri;
    int64_t count = -1;
    bool visible = false;
};

void on_update(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
               gpointer data) {
    Update update;
    const char* app_uri = nullptr;
    GVariantIter* properties = nullptr;
    g_variant_get(parameters, "(&sa{sv})", &app_uri, &properties);
    update.app_uri = app_uri;
    const char* key = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_loop(properties, "{&sv}", &key, &value)) {
        if (std::string_view(key) == "count") update.count = g_variant_get_int64(value);
        if (std::string_view(key) == "count-visible") update.visible = g_variant_get_boolean(value);
    }
    g_variant_iter_free(properties);
    static_cast<std::vector<Update>*>(data)->push_back(update);
}

// Listens to the badge's signal on the session bus, as a dock does.
class BadgeListener {
public:
    BadgeListener()
        : bus_(GObjectRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error_.out()))) {
        if (!bus_) return;
        subscription_ = g_dbus_connection_signal_subscribe(bus_.get(), nullptr, launcher_entry_interface,
                                                           launcher_entry_signal, nullptr, nullptr,
                                                           G_DBUS_SIGNAL_FLAGS_NONE, on_update, &updates, nullptr);
    }
    ~BadgeListener() { stop(); }
    BadgeListener(const BadgeListener&) = delete;
    BadgeListener& operator=(const BadgeListener&) = delete;

    bool listening() const { return subscription_ != 0; }
    std::string error() const { return error_.message(); }
    void stop() {
        if (subscription_) g_dbus_connection_signal_unsubscribe(bus_.get(), std::exchange(subscription_, 0));
    }

    std::vector<Update> updates;

private:
    GErrorPtr error_;
    GObjectRef<GDBusConnection> bus_;
    unsigned subscription_ = 0;
};

TEST(DockBadge, SendsTheCountToDocksOnTheSessionBus) {
    GuiApp app;
    BadgeListener listener;
    ASSERT_TRUE(listener.listening()) << listener.error();
    std::vector<Update>& updates = listener.updates;

    // Each value once the last has arrived, so none is folded into the next.
    Platform& platform = app.handle().platform();
    std::optional<uint64_t> counts[] = {7, std::nullopt, UINT64_MAX};
    bool arrived = true;
    for (size_t sent = 0; sent < std::size(counts) && arrived; ++sent) {
        platform.set_badge_count(counts[sent]);
        arrived = pump_until([&] { return updates.size() > sent; });
    }
    listener.stop();
    ASSERT_TRUE(arrived);

    std::string app_uri = "application://" + build_app_context().config.identifier + ".desktop";
    for (const Update& update : updates) EXPECT_EQ(update.app_uri, app_uri);
    EXPECT_EQ(updates[0].count, 7);
    EXPECT_TRUE(updates[0].visible);
    EXPECT_FALSE(updates[1].visible);
    EXPECT_EQ(updates[2].count, INT64_MAX);  // the most the signal can carry
    EXPECT_TRUE(updates[2].visible);
}

// A flood of counts (a backend that writes them as fast as it can) is told
// one at a time and only when it changes: the docks get the last count, and
// far fewer signals than counts, rather than a queue that grows in memory.
TEST(DockBadge, TellsOnlyChangesAndFoldsAFloodIntoItsLatestCount) {
    GuiApp app;
    BadgeListener listener;
    ASSERT_TRUE(listener.listening()) << listener.error();
    std::vector<Update>& updates = listener.updates;

    Platform& platform = app.handle().platform();
    platform.set_badge_count(3);
    ASSERT_TRUE(pump_until([&] { return updates.size() == 1; }));
    platform.set_badge_count(3);  // no change
    constexpr uint64_t flood = 10000;
    for (uint64_t count = 1; count <= flood; ++count) platform.set_badge_count(count);
    bool last_arrived = pump_until([&] { return !updates.empty() && updates.back().count == int64_t{flood}; });
    pump_until([] { return false; }, 200ms);  // nothing more may follow
    listener.stop();

    ASSERT_TRUE(last_arrived);
    EXPECT_EQ(updates.back().count, int64_t{flood});
    EXPECT_LT(updates.size(), 10u);
    EXPECT_NE(updates[1].count, 3);  // the repeated 3 was not told again
}

// Without an announced session bus nothing is sent, and no bus is started
// on the side (GLib would otherwise try X11 autolaunch).
TEST(DockBadge, DoesNothingWithoutASessionBus) {
    std::string address = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
    std::string runtime_dir = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("XDG_RUNTIME_DIR", scratch_folder().c_str(), 1);

    bool connected = false;
    bool told_absent = false;
    {
        SessionBus bus;
        DockBadge badge(bus);
        badge.set_desktop_file_id("app.velmorant.desktop.desktop");
        badge.show(3);
        bus.when_ready([&](GDBusConnection*) { connected = true; }, [&] { told_absent = true; });
        pump_until([] { return false; }, 200ms);
    }

    if (!address.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    if (runtime_dir.empty())
        unsetenv("XDG_RUNTIME_DIR");
    else
        setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
    EXPECT_FALSE(connected);
    EXPECT_TRUE(told_absent);
}

}  // namespace
}  // namespace velmorant::gui
