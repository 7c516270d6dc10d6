// Notifications through a real notification server: dunst on the test's
// session bus shows what the platform posts, and its default action comes
// back as a click on the notification.

#include "../support/sample_news.hpp"
#include "gui_fixture.hpp"

#include "banner/notification_environment.hpp"
#include "banner/notifications.hpp"
#include "base/child_process.hpp"
#include "notch/notch_panel.hpp"
#include "notification_servers.hpp"
#include "runtime/main_window_service.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <future>

namespace velmorant::gui {
namespace {

using testing::sample_news;

// Runs a program to its end; its standard output, or none when it failed.
std::optional<std::string> run(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    char* out = nullptr;
    int status = 0;
    bool ran =
        g_spawn_sync(nullptr, argv.data(), nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL),
                     nullptr, nullptr, &out, nullptr, &status, nullptr);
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
        auto started = spawn_process({.program = "/usr/bin/dunst",
                                      .args = {"-config", config},
                                      .pipe_stdin = false,
                                      .pipe_stdout = false,
                                      .pipe_stderr = false});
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
        return pump_until(
            [&] {
                GVariant* reply = g_dbus_connection_call_sync(
                    bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                    g_variant_new("(s)", "org.freedesktop.Notifications"), G_VARIANT_TYPE("(b)"),
                    G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
                if (!reply) return false;
                gboolean owned = false;
                g_variant_get(reply, "(b)", &owned);
                g_variant_unref(reply);
                return owned != FALSE;
            },
            20s);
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
    app.handle().manage(
        std::make_shared<NotificationEnvironment>(NotificationEnvironment{.in_app_bundle = [] { return true; }}));
    app.handle().manage(std::make_shared<MainWindowService>(MainWindowService{
        .label = "main",
        .show = [](const AppHandle&) {},
        .open =
            [](const AppHandle&, std::string_view event, uint64_t id, std::string_view path) {
                opened.push_back({std::string(event), id, std::string(path)});
            },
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
    News news{.project = std::nullopt,
              .message = 42,
              .title = "Lunch <on> Thursday?",
              .icon = "IH",
              .person = true,
              .colour = "#d9822b",
              .line = "",
              .from = "Ines & co",
              .about = "Hi!",
              .count = 1,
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
    EXPECT_EQ(entries[0]["appname"]["data"], "Velmorant");
    EXPECT_EQ(entries[0]["body"]["data"], "Ines &amp; co\nHi!");
}

void ignore_open(const AppHandle&, std::string_view, uint64_t, std::string_view) {}

// A mail announced again is one mail: the second posting under the same
// identifier takes the first one's place, even when it follows before the
// server has answered the first; another identifier adds a notification.
TEST(NotificationsGui, ARepeatedIdentifierReplacesTheShownNotification) {
    GuiApp app({}, {});
    NotificationServer server;
    ASSERT_TRUE(server.answering());
    NotificationCenter& center = app.handle().platform().notifications();
    int answered = 0;
    std::vector<std::optional<std::string>> errors;
    auto post = [&](std::string identifier, std::string title) {
        center.add({.identifier = std::move(identifier),
                    .title = std::move(title),
                    .subtitle = "",
                    .body = "",
                    .thread = "mail",
                    .sound = false},
                   [&](const std::optional<std::string>& error) {
                       ++answered;
                       if (error) errors.push_back(error);
                   });
    };
    post("mail.7", "First");
    post("mail.7", "Second");
    ASSERT_TRUE(pump_until([&] { return answered == 2; }));
    post("mail.7", "Third");
    ASSERT_TRUE(pump_until([&] { return answered == 3; }));
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(run({"dunstctl", "count", "displayed"}), "1\n");

    post("mail.8", "Other");
    ASSERT_TRUE(pump_until([&] { return answered == 4; }));
    EXPECT_EQ(run({"dunstctl", "count", "displayed"}), "2\n");
}

// The program's other work goes on while a notification server sits on a
// notification: the pop-down shows and the window navigates.
TEST(NotificationsGui, AMuteServerHoldsUpNeitherThePopDownNorNavigation) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    GuiApp app({{"/one.html", {"text/html", "<!doctype html><p>one", ""}},
                {"/two.html", {"text/html", "<!doctype html><p>two", ""}}});
    app.handle().manage(
        std::make_shared<NotificationEnvironment>(NotificationEnvironment{.in_app_bundle = [] { return true; }}));
    app.handle().manage(std::make_shared<MainWindowService>(
        MainWindowService{.label = "main", .show = [](const AppHandle&) {}, .open = ignore_open}));
    app.handle().manage(std::make_shared<NotchCell>());
    Window window = app.open_window(window_on("/one.html"));
    ASSERT_TRUE(app.wait_for_page(window, app_url("/one.html")));
    MuteNotificationServer server(bus.address());
    ASSERT_TRUE(server.owns_name());

    News news = sample_news("Held", "H", 5);
    news.from = "Ann";
    notify_new_mail(app.handle(), news);
    ASSERT_TRUE(pump_until([&] { return server.notifications_taken() == 1; }, 10s));

    app.handle().post_to_main([handle = app.handle(), news] { show_news_on_main_thread(handle, news); });
    window.navigate(app_url("/two.html"));
    // Far below the bus's 25 s limit for the unanswered call.
    GtkPanel& panel = platform().panel();
    EXPECT_TRUE(pump_until([&] { return panel.window() && gtk_widget_get_mapped(panel.window()); }, 30s));
    EXPECT_TRUE(app.wait_for_page(window, app_url("/two.html")));
    discard_notch(app.handle());
}

// The notification names the application's icon, which the entry written
// at start installs, and carries its pixels too for a server that looks no
// icon up by name (dunst): the windows' icon, at its largest up to 128.
TEST(NotificationsGui, ANotificationCarriesTheApplicationIconAsNameAndPixels) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    GuiApp app({{"/one.html", {"text/html", "<!doctype html><p>one", ""}}});
    app.handle().manage(
        std::make_shared<NotificationEnvironment>(NotificationEnvironment{.in_app_bundle = [] { return true; }}));
    WindowBuilder builder = window_on("/one.html");
    std::vector<uint8_t> icon_128;
    {
        auto pixbuf = GObjectRef<GdkPixbuf>::adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 128, 128));
        gdk_pixbuf_fill(pixbuf.get(), 0x2060c0ff);
        gchar* png = nullptr;
        gsize size = 0;
        ASSERT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf.get(), &png, &size, "png", nullptr, nullptr));
        icon_128.assign(png, png + size);
        g_free(png);
    }
    builder.spec.icon_pngs = {icon_128};
    Window window = app.open_window(std::move(builder));
    MuteNotificationServer server(bus.address());
    ASSERT_TRUE(server.owns_name());

    News news = sample_news("Build failed", "HB", 5);
    news.line = "main is red";
    notify_new_mail(app.handle(), news);
    ASSERT_TRUE(pump_until([&] { return server.notifications_taken() == 1; }, 10s));

    GVariant* call = server.notification(0);
    const char* app_icon = nullptr;
    const char* summary = nullptr;
    GVariant* hints = nullptr;
    g_variant_get(call, "(&su&s&s&sas@a{sv}i)", nullptr, nullptr, &app_icon, &summary, nullptr, nullptr, &hints,
                  nullptr);
    EXPECT_STREQ(app_icon, "app.velmorant.desktop");
    EXPECT_STREQ(summary, "Build failed");  // the initials stay out of it
    GVariant* image = g_variant_lookup_value(hints, "image-data", G_VARIANT_TYPE("(iiibiiay)"));
    g_variant_unref(hints);
    ASSERT_TRUE(image);
    int width = 0, height = 0, rowstride = 0, bits = 0, channels = 0;
    gboolean alpha = FALSE;
    GVariant* pixels = nullptr;
    g_variant_get(image, "(iiibii@ay)", &width, &height, &rowstride, &alpha, &bits, &channels, &pixels);
    EXPECT_EQ(width, 128);
    EXPECT_EQ(height, 128);
    EXPECT_TRUE(alpha);
    EXPECT_EQ(channels, 4);
    EXPECT_EQ(g_variant_get_size(pixels), size_t(rowstride) * 127 + 128 * 4);
    g_variant_unref(pixels);
    g_variant_unref(image);
}

// With no server running, the permission questions are answered at once
// from what the bus says, not by running out the waits: also when the bus
// could start a server that never comes up.
TEST(NotificationsGui, WithNoServerRunningThePermissionQuestionsAnswerUnavailableAtOnce) {
    PrivateBus bus("/bin/sleep 60");
    ASSERT_FALSE(bus.address().empty());
    GuiApp app({}, {});
    app.handle().manage(std::make_shared<NotificationEnvironment>(NotificationEnvironment{
        .in_app_bundle = [] { return true; }, .permission_answer_limit = 40s, .settings_limit = 40s}));
    for (bool ask : {false, true}) {
        auto status = std::async(std::launch::async, [&] { return notification_status(app.handle(), ask); });
        ASSERT_TRUE(pump_until([&] { return status.wait_for(0s) == std::future_status::ready; }, 20s)) << ask;
        EXPECT_EQ(status.get(), NotificationStatus::Unavailable) << ask;
    }
}

// A server that never answers a question holds up neither command beyond a
// short deadline: both answer "unavailable", as when none runs.
TEST(NotificationsGui, AServerThatNeverAnswersGivesUnavailableWithinSeconds) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    GuiApp app({}, {});
    app.handle().manage(
        std::make_shared<NotificationEnvironment>(NotificationEnvironment{.in_app_bundle = [] { return true; }}));
    MuteNotificationServer server(bus.address(), false);
    ASSERT_TRUE(server.owns_name());
    for (bool ask : {false, true}) {
        auto status = std::async(std::launch::async, [&] { return notification_status(app.handle(), ask); });
        // D-Bus's own limit is 25 s.
        ASSERT_TRUE(pump_until([&] { return status.wait_for(0s) == std::future_status::ready; }, 15s)) << ask;
        EXPECT_EQ(status.get(), NotificationStatus::Unavailable) << ask;
    }
}

}  // namespace
}  // namespace velmorant::gui
