// What the web view submits to the window's rules: navigations of the page
// and its frames, new-window requests, downloads, and page loads.

#include "app/backend_supervisor.hpp"
#include "app/desktop_programs.hpp"
#include "app/main_window.hpp"
#include "app/main_window_actions.hpp"
#include "app/main_window_service.hpp"
#include "app/navigation_rules.hpp"
#include "app/shell.hpp"
#include "gui_fixture.hpp"
#include "update/updates.hpp"

#include <gtest/gtest.h>

#include "print/print.hpp"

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
        {"/opener.html",
         {"text/html",
          "<!doctype html><button style='position: fixed; inset: 0 50% 0 0' "
          "onclick='window.opened = window.open(\"/next.html\")'>open</button>"
          "<a href='/blank.html' target=_blank style='position: fixed; inset: 0 0 0 50%'>"
          "blank</a>",
          ""}},
        {"/next.html", {"text/html", "<!doctype html><p>next</p>", ""}},
        {"/denied.html", {"text/html", "<!doctype html><p>denied</p>", ""}},
        {"/framed.html",
         {"text/html",
          "<!doctype html><iframe id=allowed src='/next.html'></iframe>"
          "<iframe id=denied src='/denied.html'></iframe>",
          ""}},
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

// window.open() and a link to a new window, each after a real click. The
// link is the user's request; the button's window.open is not (without the
// page script, the page announced nothing): it is not even submitted.
TEST_F(NavigationTest, ANewWindowRequestOnlyReachesTheRule) {
    GuiApp app(pages);
    Window window = app.open_window(ruled_window("/opener.html"));
    ASSERT_TRUE(app.wait_for_page(window, app_url("/opener.html")));
    auto& native = app.native(window);
    int windows_before = toplevel_windows();

    ASSERT_TRUE(click(native, 100, 100));
    ASSERT_TRUE(pump_until([&] { return evaluate(native, "'opened' in window") == true; }));
    auto opened = evaluate(native, "window.opened === null");
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(*opened, true);

    ASSERT_TRUE(click(native, 700, 100));
    ASSERT_TRUE(pump_until([&] { return was_asked(app_url("/blank.html"), NavigationKind::NewWindow); }));
    ASSERT_TRUE(evaluate(native, "true"));  // a round trip: a window would be there by now

    EXPECT_EQ(toplevel_windows(), windows_before);
    EXPECT_EQ(window.url(), app_url("/opener.html"));
    EXPECT_EQ(asked->size(), 2u);  // the opener page, then the link's request once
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
        EXPECT_FALSE(request.user_asked);  // a script's click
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

    GtkPlatformWindow& native() { return app->native(*window); }

    // Shows `path` of the backend (served as `html`, which records the
    // mailto: links it is handed in window.mailtos) in the main window.
    void show(const std::string& path, const std::string& html) {
        server.serve(path,
                     "<!doctype html><body style='margin: 0'><script>window.mailtos = [];"
                     "addEventListener('velmorant-mailto', (event) => mailtos.push(event.detail));</script>" +
                         html);
        std::string address = server.url("127.0.0.1", path);
        window->navigate(address);
        ASSERT_TRUE(app->wait_for_address(*window, address));
    }

    // What the page and the browser were handed so far, once everything the
    // page asked for before has been decided.
    std::string handed_out() {
        EXPECT_TRUE(bridge_round_trip(native()));
        auto mailtos = evaluate(native(), "window.mailtos");
        return opened() + (mailtos && !mailtos->empty() ? mailtos->dump() : "");
    }

    bool requested(const std::string& path) const { return std::ranges::count(server.requests(), path) > 0; }

    // The centre of the element the page finds with `selector`.
    std::optional<Point> centre_of(const std::string& selector) {
        auto box =
            evaluate(native(), "(() => { const r = document.querySelector(" + nlohmann::json(selector).dump() +
                                   ").getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()");
        if (!box) return std::nullopt;
        return Point{static_cast<int>((*box)[0].get<double>()), static_cast<int>((*box)[1].get<double>())};
    }
};

// Waits while the GLib loop runs, so that a user's act grows stale.
void let_time_pass(std::chrono::milliseconds span) {
    auto until = std::chrono::steady_clock::now() + span;
    pump_until([&] { return std::chrono::steady_clock::now() >= until; }, span + 1s);
}

TEST_F(OutsideTest, FramesOpenNothingOutsideAndTheUsersLinksDo) {
    const std::string link_style = "style='position: fixed; inset: 0; display: block'";
    server.serve("/top.html",
                 "<!doctype html><body style='margin: 0'>"
                 "<a id=away href='" +
                     outside("/away.html") +
                     "' style='position: fixed; left: 0; top: 0; "
                     "width: 200px; height: 100px; display: block'>away</a>"
                     "<iframe src='" +
                     outside("/direct.html") +
                     "'></iframe>"
                     "<iframe src='/hop.html'></iframe>"
                     "<iframe srcdoc=\"<iframe src='" +
                     outside("/nested.html") +
                     "'></iframe>"
                     "<script>location = '" +
                     outside("/srcdoc.html") +
                     "'</script>\"></iframe>"
                     "<iframe src='/link.html' style='position: fixed; left: 400px; top: 0; width: 300px; "
                     "height: 200px; border: 0'></iframe>");
    server.serve("/hop.html", "<!doctype html><script>location = '" + outside("/hop.html") + "'</script>");
    server.serve("/link.html", "<!doctype html><a href='" + outside("/clicked-in-frame.html") + "' " + link_style +
                                   ">in a frame</a>");

    std::string top = server.url("127.0.0.1", "/top.html");
    window->navigate(top);
    ASSERT_TRUE(app->wait_for_address(*window, top));
    auto& native = app->native(*window);
    ASSERT_TRUE(pump_until([&] {
        const auto& asked = server.requests();
        return std::ranges::count(asked, "/hop.html") && std::ranges::count(asked, "/link.html");
    }));

    // The page sending itself away with no click leaves the window without
    // reaching the browser.
    ASSERT_TRUE(evaluate(native, "location = '" + outside("/by-script.html") + "'; true"));
    ASSERT_TRUE(bridge_round_trip(native));
    EXPECT_EQ(opened(), "");

    // The user's clicks on links, of a frame and of the page, go to the
    // browser.
    ASSERT_TRUE(click(native, 550, 100));
    ASSERT_TRUE(pump_until([&] { return !opened().empty(); }));
    ASSERT_TRUE(click(native, 100, 50));
    ASSERT_TRUE(pump_until([&] { return opened().find("away") != std::string::npos; }));
    EXPECT_EQ(opened(), outside("/clicked-in-frame.html") + "\n" + outside("/away.html") + "\n");
    EXPECT_EQ(window->url(), top);
    for (const std::string& path : server.requests()) {
        for (const char* never : {"/direct.html", "/nested.html", "/srcdoc.html", "/clicked-in-frame.html",
                                  "/by-script.html", "/away.html"}) {
            EXPECT_NE(path, never);
        }
    }
}

// A sandboxed frame that keeps the focus from leaving the top document, so
// the top document's act would still stand; it navigates on a later click.
TEST_F(OutsideTest, AFrameCannotBorrowAnOldAct) {
    std::string frame =
        "<button style='position: fixed; inset: 0; width: 100%'>frame</button><script>"
        "addEventListener('mousedown', (event) => event.preventDefault());"
        "addEventListener('click', () => { location = '" +
        outside("/late.html") + "'; });</script>";
    show("/stale.html",
         "<button style='position: fixed; left: 0; top: 0; width: 200px; height: 200px'>top</button>"
         "<iframe sandbox='allow-scripts' srcdoc=\"" +
             frame +
             "\" style='position: fixed; left: 400px; "
             "top: 0; width: 300px; height: 200px; border: 0'></iframe>");
    ASSERT_TRUE(click(native(), 100, 100));  // the user's act in the top document
    ASSERT_TRUE(bridge_round_trip(native()));
    let_time_pass(1500ms);
    ASSERT_TRUE(click(native(), 550, 100));
    // The frame kept the focus from moving into it.
    EXPECT_EQ(evaluate(native(), "document.activeElement.tagName"), "BUTTON");
    EXPECT_EQ(handed_out(), "");
    EXPECT_FALSE(requested("/late.html"));
}

// Keys that are no activation, and events the page makes itself, are no act
// of the user: a page's el.click(), and the window.open it took from a
// fresh frame before the page script replaced its own.
TEST_F(OutsideTest, APageCannotMakeAnActOfItsOwn) {
    show("/keys.html", "<a id=away href='" + outside("/clicked.html") +
                           "'>away</a><a id=mail href='mailto:ann@example.com'>mail</a>"
                           "<iframe id=blank></iframe><script>const open = blank.contentWindow.open;"
                           "addEventListener('keydown', () => { away.click(); mail.click(); open.call(window, '" +
                           outside("/opened.html") + "'); });</script>");
    ASSERT_TRUE(click(native(), 700, 500));  // focuses the page
    ASSERT_TRUE(type_keys(native(), {"a"}));
    ASSERT_TRUE(evaluate(native(), "away.click(); open.call(window, '" + outside("/script.html") + "'); true"));
    EXPECT_EQ(handed_out(), "");
}

// The top document passes its act on to a frame while it handles the click;
// the frame's own navigation is not the user's.
TEST_F(OutsideTest, AFrameCannotNavigateOnTheTopDocumentsAct) {
    std::string frame =
        "<script>addEventListener('message', () => { location = '" + outside("/posted.html") + "'; });</script>";
    show("/post.html",
         "<button id=post style='position: fixed; left: 0; top: 0; width: 200px; height: 200px' "
         "onclick='frames[0].postMessage(1, \"*\")'>post</button>"
         "<button id=open style='position: fixed; left: 300px; top: 0; width: 200px; height: 200px' "
         "onclick='window.open(\"" +
             outside("/asked.html") +
             "\")'>open</button>"
             "<iframe sandbox='allow-scripts' srcdoc=\"" +
             frame + "\"></iframe>");
    ASSERT_TRUE(click(native(), 100, 100));
    EXPECT_EQ(handed_out(), "");
    EXPECT_FALSE(requested("/posted.html"));

    // The top document's own window.open on the user's click leaves.
    ASSERT_TRUE(click(native(), 400, 100));
    ASSERT_TRUE(pump_until([&] { return !opened().empty(); }));
    EXPECT_EQ(handed_out(), outside("/asked.html") + "\n");
}

// A mail shown in a sandboxed frame without scripts: the user's own clicks
// on its links leave the window, each once.
TEST_F(OutsideTest, TheUsersClicksOnLinksInAMailFrameWork) {
    std::string link = "display: block; position: fixed; left: 0; width: 300px; height: 60px;";
    std::string mail = "<a href='" + outside("/plain.html") + "' style='" + link +
                       " top: 0'>plain</a>"
                       "<a href='" +
                       outside("/top.html") + "' target=_top style='" + link +
                       " top: 100px'>top</a>"
                       "<a href='mailto:ann@example.com?subject=Hi' style='" +
                       link + " top: 200px'>mail</a>";
    show("/mail.html", "<iframe sandbox='allow-same-origin allow-popups allow-popups-to-escape-sandbox' srcdoc=\"" +
                           mail +
                           "\" style='position: fixed; left: 0; top: 0; width: 400px; height: 300px; "
                           "border: 0'></iframe>");
    ASSERT_TRUE(click(native(), 100, 30));
    ASSERT_TRUE(pump_until([&] { return opened() == outside("/plain.html") + "\n"; })) << opened();
    ASSERT_TRUE(click(native(), 100, 130));
    ASSERT_TRUE(pump_until([&] { return opened() == outside("/plain.html") + "\n" + outside("/top.html") + "\n"; }))
        << opened();
    ASSERT_TRUE(click(native(), 100, 230));
    ASSERT_TRUE(pump_until([&] { return evaluate(native(), "mailtos.length") == 1; }));
    EXPECT_EQ(handed_out(),
              outside("/plain.html") + "\n" + outside("/top.html") + "\n" + R"(["mailto:ann@example.com?subject=Hi"])");
    EXPECT_EQ(window->url(), server.url("127.0.0.1", "/mail.html"));
    EXPECT_FALSE(requested("/plain.html") || requested("/top.html"));
}

// What a right click on a link in a mail frame offers: nothing that would
// open or save on WebKit's own terms, and "Open Link", which hands the link
// on as the user's request.
TEST_F(OutsideTest, TheContextMenuOffersOnlyWhatWorks) {
    std::string mail =
        "<a href='" + outside("/menu.html") + "' style='display: block; position: fixed; inset: 0'>link</a>";
    show("/menu-mail.html", "<iframe sandbox='allow-same-origin' srcdoc=\"" + mail +
                                "\" style='position: fixed; "
                                "left: 0; top: 0; width: 400px; height: 300px; border: 0'></iframe>");
    struct Seen {
        std::vector<WebKitContextMenuAction> actions;
        std::vector<GObjectRef<GAction>> custom;  // ours: "Open Link"
        bool shown = false;
    } seen;
    gulong handler = g_signal_connect(
        native().web_view(), "context-menu",
        G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer data) {
            auto* record = static_cast<Seen*>(data);
            for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
                auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
                record->actions.push_back(webkit_context_menu_item_get_stock_action(entry));
                GAction* action = webkit_context_menu_item_get_gaction(entry);
                if (action && g_strcmp0(g_action_get_name(action), "open-link") == 0) {
                    record->custom.push_back(GObjectRef<GAction>::retain(action));
                }
            }
            record->shown = true;
            return TRUE;  // shows nothing
        }),
        &seen);
    auto target = centre_of("iframe");
    ASSERT_TRUE(target);
    ASSERT_TRUE(click(native(), target->x, target->y, 3));
    ASSERT_TRUE(pump_until([&] { return seen.shown; }));
    g_signal_handler_disconnect(native().web_view(), handler);
    for (WebKitContextMenuAction never :
         {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
          WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK}) {
        EXPECT_EQ(std::ranges::count(seen.actions, never), 0) << never;
    }
    EXPECT_EQ(std::ranges::count(seen.actions, WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD), 1);
    ASSERT_EQ(seen.custom.size(), 1u);
    EXPECT_EQ(handed_out(), "");  // a right click is no act
    g_action_activate(seen.custom[0].get(), nullptr);
    ASSERT_TRUE(pump_until([&] { return opened() == outside("/menu.html") + "\n"; })) << opened();
}

// Only the failure page, by the user's click in the top document, asks for
// "Try again"; a backend page asking twenty times restarts nothing.
TEST_F(OutsideTest, TryAgainBelongsToTheFailurePage) {
    AppHandle handle = app->handle();
    Shell& shell = handle.state<Shell>();
    show("/retry.html",
         "<button style='position: fixed; inset: 0; width: 100%' onclick='for (let i = 0; i < 20; ++i) "
         "window.open(\"velmorant://localhost/retry\")'>retry</button>");
    uint64_t before = shell.generation.load();
    ASSERT_TRUE(click(native(), 100, 100));
    ASSERT_TRUE(bridge_round_trip(native()));
    EXPECT_EQ(shell.generation.load(), before);

    // A page that could not be shown: "Try again" shows it again, and the
    // backend goes on.
    std::string page = server.url("127.0.0.1", "/retry.html");
    handle_page_failure(handle, page, "It took too long.");
    ASSERT_TRUE(app->wait_for_address(*window, "velmorant://localhost/index.html?error="));
    EXPECT_EQ(evaluate(native(), "heading.textContent"), "Velmorant could not show this page");
    auto button = centre_of(".button");
    ASSERT_TRUE(button);
    ASSERT_TRUE(click(native(), button->x, button->y));
    ASSERT_TRUE(app->wait_for_address(*window, page));
    EXPECT_EQ(shell.generation.load(), before);

    // The backend could not start: "Try again" restarts it.
    show_start_failure(handle, "It stopped without saying why.");
    ASSERT_TRUE(app->wait_for_address(*window, "velmorant://localhost/index.html?error="));
    EXPECT_EQ(evaluate(native(), "heading.textContent"), "Velmorant could not start");
    ASSERT_TRUE(click(native(), button->x, button->y));
    ASSERT_TRUE(pump_until([&] { return shell.generation.load() >= before + 2; }));
}

// Only the program's own pages and the backend's may be the top document:
// a frame sending the top to its own address, and backend pages redirected
// to what the rule does not load, end on the failure page with the reason.
TEST_F(OutsideTest, OnlyOwnPagesBecomeTheTopDocument) {
    server.redirect("/to-data", "data:text/html,<p>data</p>");
    server.redirect("/to-blank", "about:blank");
    server.redirect("/to-port", "http://127.0.0.1:6000/");
    std::string frame = "<script>top.location = 'about:srcdoc';</script>";
    server.serve("/srcdoc.html", "<!doctype html><iframe sandbox='allow-scripts allow-top-navigation' srcdoc=\"" +
                                     frame + "\"></iframe>");
    for (const char* path : {"/srcdoc.html", "/to-data", "/to-blank", "/to-port"}) {
        SCOPED_TRACE(path);
        window->navigate(server.url("127.0.0.1", path));
        ASSERT_TRUE(app->wait_for_address(*window, "velmorant://localhost/index.html?error="));
        auto why = evaluate(native(), "why.textContent");
        ASSERT_TRUE(why);
        EXPECT_NE(why->get<std::string>().find("could not be shown"), std::string::npos) << *why;
        EXPECT_EQ(evaluate(native(), "heading.textContent"), "Velmorant could not show this page");
    }
}

// A page prints through the program's own print path, not WebKit's dialog.
TEST_F(OutsideTest, APagesPrintGoesThroughTheProgram) {
    show("/print.html", "<p>print me</p>");
    std::string pdf = scratch_folder() + "/page-print.pdf";
    auto printed = std::make_shared<std::optional<bool>>();
    platform().printer().print_next_to_file(pdf, [printed](bool ok) { *printed = ok; });
    ASSERT_TRUE(evaluate(native(), "window.print(); true"));
    ASSERT_TRUE(pump_until([&] { return printed->has_value(); }));
    EXPECT_TRUE(**printed);
    EXPECT_TRUE(std::filesystem::exists(pdf));
}

// Counts the downloads of the process that have ended, refused ones too.
struct DownloadEnds {
    int ended = 0;
    gulong handler = 0;

    DownloadEnds() {
        handler =
            g_signal_connect(webkit_web_context_get_default(), "download-started",
                             G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer self) {
                                 g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload*, gpointer ends) {
                                                      ++static_cast<DownloadEnds*>(ends)->ended;
                                                  }),
                                                  self);
                             }),
                             this);
    }
    ~DownloadEnds() { g_signal_handler_disconnect(webkit_web_context_get_default(), handler); }
};

// A page saves a file only when the user asked: its own click on the link
// is refused; the user's click saves it, beside what is there already,
// from a folder of the program's own.
TEST_F(OutsideTest, ADownloadNeedsTheUsersAct) {
    namespace fs = std::filesystem;
    fs::path folder = fs::path(scratch_folder()) / "downloads";
    fs::path target = fs::path(scratch_folder()) / "planted-target";
    fs::create_symlink(target, folder / "note.txt");
    show("/save.html",
         "<a id=save download=note.txt style='position: fixed; inset: 0; display: block'>save</a>"
         "<script>save.href = URL.createObjectURL(new Blob(['note'], { type: 'text/plain' }));</script>");
    DownloadEnds downloads;
    ASSERT_TRUE(evaluate(native(), "save.click(); true"));
    ASSERT_TRUE(pump_until([&] { return downloads.ended == 1; }));
    EXPECT_FALSE(fs::exists(folder / "note (1).txt"));

    ASSERT_TRUE(click(native(), 100, 100));
    ASSERT_TRUE(pump_until([&] { return downloads.ended == 2; }));
    ASSERT_TRUE(pump_until([&] { return fs::exists(folder / "note (1).txt"); }));
    std::ifstream saved(folder / "note (1).txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), "note");
    EXPECT_TRUE(fs::is_symlink(folder / "note.txt"));
    EXPECT_FALSE(fs::exists(target));
    for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".velmorant-download-")) << entry.path();
    }
    for (const fs::path& path : {folder / "note.txt", folder / "note (1).txt"}) fs::remove(path);
}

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
