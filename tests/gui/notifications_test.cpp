// Notifications through a real notification server: dunst on the test's
// session bus shows what the platform posts, and its default action comes
// back as a click on the notification.

#include "gui_fixture.hpp"

#include "banner/banner_shell.hpp"
#include "banner/notifications.hpp"
#include "base/child_process.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

namespace velmorant::gui {
namespace {

// Runs a program to its end; its standard output, or none when it failed.
std::optional<std::string> run(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    char* out = nullptr;
    int status = 0;
    bool ran = g_spawn_sync(nullptr, argv.data(), nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                            nullptr, &out, nullptr, &status, nullptr);
    GCharPtr output(out);
    if (!ran || !g_spawn_check_wait_status(status, nullptr)) return std::nullopt;
    return std::string(output.get() ? output.get() : "");
}

// dunst, started for the test and stopped by its pid when the test ends.
class NotificationServer {
public:
    NotificationServer() {
        std::string config = scratch_folder() + "/dunstrc";
        // Nothing expires while the test waits for it.
        std::ofstream(config) << "[global]\n    markup = full\n[urgency_normal]\n    timeout = 0\n";
        auto started = spawn_process({.program = "/usr/bin/dunst", .args = {"-config", config},
                                      .pipe_stdin = false, .pipe_stdout = false, .pipe_stderr = false});
        if (started) dunst_ = std::move(*started);
    }
    ~NotificationServer() {
        if (dunst_.pid <= 0) return;
        (void)dunst_.signal(SIGTERM);
        (void)dunst_.wait();
    }

    // Waits for dunst to own the server's name; asking the server itself
    // would have the bus start one of its own.
    bool answering() const {
        GErrorPtr error;
        auto bus = GObjectRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
        if (!bus) return false;
        return pump_until([&] {
            GVariant* reply = g_dbus_connection_call_sync(
                bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                g_variant_new("(s)", "org.freedesktop.Notifications"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
                -1, nullptr, nullptr);
            if (!reply) return false;
            gboolean owned = false;
            g_variant_get(reply, "(b)", &owned);
            g_variant_unref(reply);
            return owned != FALSE;
        }, 20s);
    }

private:
    ChildProcess dunst_;
};

struct Opened {
    std::string event;
    uint64_t id = 0;
    std::string path;
};
std::vector<Opened> opened;

TEST(NotificationsGui, APostedNotificationShowsAndItsClickOpensTheMail) {
    GuiApp app({}, {});
    app.handle().manage(std::make_shared<BannerShell>(BannerShell{
        .in_app_bundle = [] { return true; },
        .open_in_main_window = [](const AppHandle&, std::string_view event, uint64_t id,
                                  std::string_view path) { opened.push_back({std::string(event), id, std::string(path)}); },
        .show_main_window = [](const AppHandle&) {},
    }));
    NotificationServer server;
    ASSERT_TRUE(server.answering());
    NotificationCenter& center = app.handle().platform().notifications();

    std::optional<bool> granted;
    center.request_authorization([&](bool answer) { granted = answer; });
    std::optional<NotificationAuthorization> authorization;
    center.read_authorization([&](NotificationAuthorization answer) { authorization = answer; });
    ASSERT_TRUE(pump_until([&] { return granted && authorization; }));
    EXPECT_TRUE(*granted);
    EXPECT_EQ(*authorization, NotificationAuthorization::Authorized);

    install_notification_delegate(app.handle());
    News news{.project = std::nullopt, .message = 42, .title = "Lunch <on> Thursday?", .icon = "IH",
              .person = true, .colour = "#d9822b", .line = "", .from = "Ines & co", .about = "Hi!", .count = 1,
              .open = "Open"};
    notify_new_mail(app.handle(), news);
    ASSERT_TRUE(pump_until([] { return run({"dunstctl", "count", "displayed"}) == "1\n"; }));

    ASSERT_TRUE(run({"dunstctl", "action", "0"}));
    ASSERT_TRUE(pump_until([] { return !opened.empty(); }));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].event, "velmorant-open-mail");
    EXPECT_EQ(opened[0].id, 42u);
    EXPECT_EQ(opened[0].path, "/?view=mail&mail=42");

    // What the server showed, read from its history once the user closes
    // it: the subtitle leads the body, escaped for a server that reads markup.
    ASSERT_TRUE(run({"dunstctl", "close"}));
    std::optional<std::string> history;
    ASSERT_TRUE(pump_until([&] {
        history = run({"dunstctl", "history"});
        return history && history->find("Lunch") != std::string::npos;
    })) << history.value_or("<no history>");
    auto entries = nlohmann::json::parse(*history)["data"][0];
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0]["summary"]["data"], "Lunch <on> Thursday?");
    EXPECT_EQ(entries[0]["body"]["data"], "Ines &amp; co\nHi!");
}

}  // namespace
}  // namespace velmorant::gui
