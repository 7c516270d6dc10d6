// What the web view submits to the window's rules: navigations of the page
// and its frames, new-window requests, downloads, and page loads.

#include "app/backend_supervisor.hpp"
#include "app/desktop_programs.hpp"
#include "app/main_window_service.hpp"
#include "app/main_window.hpp"
#include "app/shell.hpp"
#include "app/main_window_actions.hpp"
#include "gui_fixture.hpp"
#include "update/updates.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace velmorant::gui {
namespace {

constexpr const char* start_page = "<!doctype html><title>start</title><p>start</p>";

struct Asked {
    std::string url;
    NavigationKind kind;
};

struct NavigationTest : ::testing::Test {
    std::map<std::string, TestPage> pages{
        {"/start.html", {"text/html", start_page, ""}},
        {"/opener.html", {"text/html", "<!doctype html><button style='position: fixed; inset: 0 50% 0 0' "
                                       "onclick='window.opened = window.open(\"/next.html\")'>open</button>"
                                       "<a href='/blank.html' target=_blank style='position: fixed; inset: 0 0 0 50%'>"
                                       "blank</a>", ""}},
        {"/next.html", {"text/html", "<!doctype html><p>next</p>", ""}},
        {"/denied.html", {"text/html", "<!doctype html><p>denied</p>", ""}},
        {"/framed.html", {"text/html", "<!doctype html><iframe id=allowed src='/next.html'></iframe>"
                                       "<iframe id=denied src='/denied.html'></iframe>", ""}},
    };
    std::shared_ptr<std::vector<Asked>> asked = std::make_shared<std::vector<Asked>>();

    // Everything but "/denied.html" and blob: addresses may load.
    WindowBuilder ruled_window(const std::string& path) {
        WindowBuilder builder = window_on(path);
        builder.on_navigation = [asked = asked](const std::string& url, NavigationKind kind) {
            asked->push_back({url, kind});
            return !url.ends_with("/denied.html") && !url.starts_with("blob:");
        };
        return builder;
    }

    bool was_asked(const std::string& url, NavigationKind kind) const {
        for (const Asked& a : *asked) {
            if (a.url == url && a.kind == kind) return true;
        }
        return false;
    }
};

// Shown top-level windows (popups such as tooltips aside).
int toplevel_windows() {
    GList* all = gtk_window_list_toplevels();
    int count = 0;
    for (GList* item = all; item; item = item->next) {
        GtkWindow* window = GTK_WINDOW(item->data);
        if (gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL && gtk_widget_get_visible(GTK_WIDGET(window))) {
            ++count;
        }
    }
    g_list_free(all);
    return count;
}

TEST_F(NavigationTest, LoadsWhatTheRuleAllowsAndIgnoresTheRest) {
    GuiApp app(pages);
    Window window = app.open_window(ruled_window("/start.html"));
    ASSERT_TRUE(app.wait_for_page(window, app_url("/start.html")));
    auto& native = app.native(window);

    ASSERT_TRUE(evaluate(native, "location.href = '/denied.html'; true"));
    ASSERT_TRUE(pump_until([&] { return was_asked(app_url("/denied.html"), NavigationKind::Unprompted); }));
    // The window's own loads of its pages are put to the rule as well.
    window.navigate(app_url("/denied.html"));
    ASSERT_TRUE(pump_until([&] { return std::ranges::count(*asked, app_url("/denied.html"), &Asked::url) == 2; }));
    ASSERT_TRUE(evaluate(native, "location.href = '/next.html'; true"));
    ASSERT_TRUE(app.wait_for_page(window, app_url("/next.html")));

    // The denied page never started loading; the allowed one was reported
    // from its start to its end.
    for (const std::string& event : app.load_events()) EXPECT_EQ(event.find("denied"), std::string::npos) << event;
    EXPECT_EQ(app.load_events(),
              (std::vector<std::string>{"started " + app_url("/start.html"), "finished " + app_url("/start.html"),
                                        "started " + app_url("/next.html"), "finished " + app_url("/next.html")}));
    EXPECT_EQ(window.url(), app_url("/next.html"));
}

TEST_F(NavigationTest, SubmitsFrameLoadsToo) {
    GuiApp app(pages);
    Window window = app.open_window(ruled_window("/framed.html"));
    ASSERT_TRUE(app.wait_for_page(window, app_url("/framed.html")));
    auto& native = app.native(window);

    // WebKitGTK does not say which frame navigates: no user asked for these.
    EXPECT_TRUE(was_asked(app_url("/next.html"), NavigationKind::Unprompted));
    EXPECT_TRUE(was_asked(app_url("/denied.html"), NavigationKind::Unprompted));
    auto frames = evaluate(native, "[allowed, denied].map((f) => f.contentDocument.body.textContent)");
    ASSERT_TRUE(frames) << frames.error();
    EXPECT_EQ(*frames, nlohmann::json::parse(R"(["next", ""])"));
}

// window.open() and a link to a new window, each after a real click.
TEST_F(NavigationTest, ANewWindowRequestOnlyReachesTheRule) {
    GuiApp app(pages);
    Window window = app.open_window(ruled_window("/opener.html"));
    ASSERT_TRUE(app.wait_for_page(window, app_url("/opener.html")));
    auto& native = app.native(window);
    int windows_before = toplevel_windows();

    ASSERT_TRUE(click(native, 100, 100));
    ASSERT_TRUE(pump_until([&] { return was_asked(app_url("/next.html"), NavigationKind::NewWindow); }));
    auto opened = evaluate(native, "window.opened === null");
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(*opened, true);

    ASSERT_TRUE(click(native, 700, 100));
    ASSERT_TRUE(pump_until([&] { return was_asked(app_url("/blank.html"), NavigationKind::NewWindow); }));
    ASSERT_TRUE(evaluate(native, "true"));  // a round trip: a window would be there by now

    EXPECT_EQ(toplevel_windows(), windows_before);
    EXPECT_EQ(window.url(), app_url("/opener.html"));
    EXPECT_EQ(asked->size(), 3u);  // the opener page, then each request once
}

constexpr const char* download_script = R"(
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob(['hello'], { type: 'application/octet-stream' }));
    link.download = 'hello.bin';
    document.body.append(link);
    link.click();
    link.href)";

// A link's download goes to the download rule, never to the navigation rule
// (which refuses blob: addresses here); one the rule allows ends with its
// notice and the file where WebKit proposed.
TEST_F(NavigationTest, SubmitsDownloadsToTheDownloadRuleOnly) {
    for (bool allow : {false, true}) {
        SCOPED_TRACE(allow);
        auto events = std::make_shared<std::vector<DownloadEvent>>();
        GuiApp app(pages);
        WindowBuilder builder = ruled_window("/start.html");
        builder.on_download = [events, allow](const Window&, const DownloadEvent& event) {
            events->push_back(event);
            return allow;
        };
        Window window = app.open_window(std::move(builder));
        ASSERT_TRUE(app.wait_for_page(window, app_url("/start.html")));
        auto blob = evaluate(app.native(window), download_script);
        ASSERT_TRUE(blob) << blob.error();

        std::string destination = scratch_folder() + "/downloads/hello.bin";
        size_t expected_events = allow ? 2 : 1;
        ASSERT_TRUE(pump_until([&] { return events->size() >= expected_events; }));
        const DownloadEvent& request = events->front();
        EXPECT_EQ(request.kind, DownloadEvent::Kind::Requested);
        EXPECT_EQ(request.url, blob->get<std::string>());
        EXPECT_EQ(request.destination, destination);
        if (allow) {
            const DownloadEvent& end = events->back();
            EXPECT_EQ(end.kind, DownloadEvent::Kind::Finished);
            EXPECT_TRUE(end.success);
            EXPECT_EQ(end.destination, destination);
            std::ifstream saved(destination);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), "hello");
            std::filesystem::remove(destination);
        } else {
            EXPECT_FALSE(std::filesystem::exists(destination));
        }
        EXPECT_EQ(asked->size(), 1u);  // the start page only
        asked->clear();
    }
}

// A download never replaces what the downloads folder holds, nor writes
// through a link there: it takes the next free name.
TEST_F(NavigationTest, ADownloadTakesAFreeNameAndReplacesNothing) {
    namespace fs = std::filesystem;
    fs::path folder = fs::path(scratch_folder()) / "downloads";
    fs::path target = fs::path(scratch_folder()) / "link-target";
    fs::create_directories(folder);
    std::ofstream(folder / "hello.bin") << "keep";
    fs::create_symlink(target, folder / "hello (1).bin");

    auto events = std::make_shared<std::vector<DownloadEvent>>();
    GuiApp app(pages);
    WindowBuilder builder = ruled_window("/start.html");
    builder.on_download = [events](const Window&, const DownloadEvent& event) {
        events->push_back(event);
        return true;
    };
    Window window = app.open_window(std::move(builder));
    ASSERT_TRUE(app.wait_for_page(window, app_url("/start.html")));
    ASSERT_TRUE(evaluate(app.native(window), download_script));
    ASSERT_TRUE(pump_until([&] { return events->size() >= 2; }));

    fs::path saved = folder / "hello (2).bin";
    EXPECT_EQ(events->back().kind, DownloadEvent::Kind::Finished);
    EXPECT_TRUE(events->back().success);
    EXPECT_EQ(events->back().destination, saved.string());
    auto text = [](const fs::path& path) {
        std::ifstream file(path);
        return std::string(std::istreambuf_iterator<char>(file), {});
    };
    EXPECT_EQ(text(saved), "hello");
    EXPECT_EQ(text(folder / "hello.bin"), "keep");
    EXPECT_TRUE(fs::is_symlink(folder / "hello (1).bin"));
    EXPECT_FALSE(fs::exists(target));
    for (const fs::path& path : {folder / "hello.bin", folder / "hello (1).bin", saved}) fs::remove(path);
}

// A page that sends itself to a blob: address is a navigation like any other.
TEST_F(NavigationTest, ABlobNavigationIsDecidedByTheNavigationRule) {
    GuiApp app(pages);
    Window window = app.open_window(ruled_window("/start.html"));
    ASSERT_TRUE(app.wait_for_page(window, app_url("/start.html")));
    auto& native = app.native(window);

    auto blob = evaluate(native, R"(
        const url = URL.createObjectURL(new Blob(['<p>blob</p>'], { type: 'text/html' }));
        location.href = url;
        url)");
    ASSERT_TRUE(blob) << blob.error();
    ASSERT_TRUE(pump_until([&] { return was_asked(blob->get<std::string>(), NavigationKind::Unprompted); }));
    ASSERT_TRUE(evaluate(native, "location.href = '/next.html'; true"));
    ASSERT_TRUE(app.wait_for_page(window, app_url("/next.html")));

    EXPECT_EQ(app.load_events(),
              (std::vector<std::string>{"started " + app_url("/start.html"), "finished " + app_url("/start.html"),
                                        "started " + app_url("/next.html"), "finished " + app_url("/next.html")}));
}

// The real main window on a backend page (127.0.0.1) whose frames try to
// reach another origin (localhost) in every way a frame can; web links go to
// a recorder instead of the browser.
struct OutsideTest : ::testing::Test {
    HttpServer server;
    std::string opened_file = scratch_folder() + "/outside-opened.txt";
    std::optional<GuiApp> app;
    std::optional<Window> window;

    std::string outside(const std::string& path) const { return server.url("localhost", path); }

    void SetUp() override {
        std::filesystem::remove(opened_file);
        std::string recorder = scratch_folder() + "/outside-recorder";
        std::ofstream(recorder) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << opened_file << "'\n";
        std::filesystem::permissions(recorder, std::filesystem::perms::owner_all);
        app.emplace([recorder](AppBuilder& builder, AppContext&) {
            builder.manage(std::make_shared<Shell>());
            builder.manage(std::make_shared<BackendLocation>());
            builder.manage(std::make_shared<DesktopPrograms>(DesktopPrograms{recorder}));
            builder.manage(make_main_window_service());
            builder.manage(std::make_shared<Updates>());
            builder.manage(std::make_shared<PageSheet>());
        });
        AppHandle handle = app->handle();
        ASSERT_TRUE(create_main_window(handle));
        window = handle.window("main");
        ASSERT_TRUE(window);
        ASSERT_TRUE(app->wait_for_address(*window, "velmorant://localhost/index.html"));
        handle.state<Shell>().origin.set(Url::parse(server.url("127.0.0.1", "/")));
    }

    std::string opened() const {
        std::ifstream file(opened_file);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }
};

TEST_F(OutsideTest, FramesOpenNothingOutsideAndTheUsersLinkDoes) {
    const std::string link_style = "style='position: fixed; inset: 0; display: block'";
    server.serve("/top.html",
                 "<!doctype html><body style='margin: 0'>"
                 "<a id=away href='" + outside("/away.html") + "' style='position: fixed; left: 0; top: 0; "
                 "width: 200px; height: 100px; display: block'>away</a>"
                 "<iframe src='" + outside("/direct.html") + "'></iframe>"
                 "<iframe src='/hop.html'></iframe>"
                 "<iframe srcdoc=\"<iframe src='" + outside("/nested.html") + "'></iframe>"
                 "<script>location = '" + outside("/srcdoc.html") + "'</script>\"></iframe>"
                 "<iframe src='/link.html' style='position: fixed; left: 400px; top: 0; width: 300px; "
                 "height: 200px; border: 0'></iframe>");
    server.serve("/hop.html", "<!doctype html><script>location = '" + outside("/hop.html") + "'</script>");
    server.serve("/link.html", "<!doctype html><a href='" + outside("/clicked-in-frame.html") + "' " +
                                   link_style + ">in a frame</a>");

    std::string top = server.url("127.0.0.1", "/top.html");
    window->navigate(top);
    ASSERT_TRUE(app->wait_for_address(*window, top));
    auto& native = app->native(*window);
    ASSERT_TRUE(pump_until([&] {
        const auto& asked = server.requests();
        return std::ranges::count(asked, "/hop.html") && std::ranges::count(asked, "/link.html");
    }));

    // The user's click inside a frame, and the page sending itself away
    // with no click, leave the window without reaching the browser.
    ASSERT_TRUE(click(native, 550, 100));
    ASSERT_TRUE(evaluate(native, "location = '" + outside("/by-script.html") + "'; true"));
    ASSERT_TRUE(bridge_round_trip(native));
    EXPECT_EQ(opened(), "");

    // The user's click on a link of the page goes to the browser.
    ASSERT_TRUE(click(native, 100, 50));
    ASSERT_TRUE(pump_until([&] { return !opened().empty(); }));
    EXPECT_EQ(opened(), outside("/away.html") + "\n");
    EXPECT_EQ(window->url(), top);
    for (const std::string& path : server.requests()) {
        for (const char* never : {"/direct.html", "/nested.html", "/srcdoc.html", "/clicked-in-frame.html",
                                  "/by-script.html", "/away.html"}) {
            EXPECT_NE(path, never);
        }
    }
}

// Counts the downloads of the process that have ended, refused ones too.
struct DownloadEnds {
    int ended = 0;
    gulong handler = 0;

    DownloadEnds() {
        handler = g_signal_connect(webkit_web_context_get_default(), "download-started",
                                   G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer self) {
                                       g_signal_connect(download, "finished",
                                                        G_CALLBACK(+[](WebKitDownload*, gpointer ends) {
                                                            ++static_cast<DownloadEnds*>(ends)->ended;
                                                        }),
                                                        self);
                                   }),
                                   this);
    }
    ~DownloadEnds() { g_signal_handler_disconnect(webkit_web_context_get_default(), handler); }
};

// A download the rule refuses is no page load: a sheet the page reported
// open stays open.
TEST_F(OutsideTest, ARefusedDownloadKeepsTheSheetFlag) {
    server.serve("/sheet.html", "<!doctype html><a id=save href='/file.html' download=file.html>save</a>");
    server.serve("/file.html", "<!doctype html><p>file</p>");
    std::string page = server.url("127.0.0.1", "/sheet.html");
    window->navigate(page);
    ASSERT_TRUE(app->wait_for_address(*window, page));
    DownloadEnds downloads;
    set_sheet_open(app->handle(), true);

    ASSERT_TRUE(evaluate(app->native(*window), "document.getElementById('save').click(); true"));
    ASSERT_TRUE(pump_until([&] { return downloads.ended == 1; }));
    ASSERT_TRUE(bridge_round_trip(app->native(*window)));
    EXPECT_TRUE(sheet_open(app->handle()));
    EXPECT_FALSE(std::filesystem::exists(scratch_folder() + "/downloads/file.html"));
}

}  // namespace
}  // namespace velmorant::gui
