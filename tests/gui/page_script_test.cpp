// The script that the main window injects into every page, in the real main
// window on a page of the backend's origin: the drag strip and the handles,
// double-click to zoom, the background colour, outside links, window.open,
// and the marker.

#include "app/backend_supervisor.hpp"
#include "app/desktop_programs.hpp"
#include "app/main_window.hpp"
#include "app/main_window_service.hpp"
#include "app/shell.hpp"
#include "gui_fixture.hpp"
#include "update/updates.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace velmorant::gui {
namespace {

constexpr const char* controls_page = R"(<!doctype html><html><head><style>
html { background: rgb(250, 240, 230); }
html[data-theme=dark] { background: rgb(30, 40, 50); }
body { margin: 0; }
</style></head><body>
<div id=plain>plain</div>
<button id=button>button</button> <a id=link href=/next.html>link</a> <input id=input>
<select id=select></select> <textarea id=textarea></textarea> <label id=label>label</label>
<details><summary id=summary>summary</summary></details>
<span id=editable contenteditable>editable</span> <span id=role-button role=button>role button</span>
<span id=role-link role=link>role link</span> <span id=role-tab role=tab>role tab</span>
<span id=tabindex tabindex=0>tabindex 0</span> <span id=untabbable tabindex=-1>tabindex -1</span>
<span id=pointer style="cursor: pointer">pointer</span>
<button id=in-button><span id=in-button-label>inside a button</span></button>
<div data-window-handle><span id=handle>handle</span> <button id=handle-button>button</button></div>
<iframe id=frame src=/next.html></iframe>
<a id=same href=/next.html>same</a> <a id=blank href=/next.html?blank target=_blank>blank</a>
<a id=away href="https://example.com/path?q=1#top"><span id=away-label>away</span></a>
<a id=script href="javascript:window.ran = true">script</a>
<a id=blank-script href="javascript:window.ran = true" target=_blank>blank script</a>
</body></html>)";

constexpr const char* next_page = "<!doctype html><p>next</p>";
constexpr const char* clear_page = "<!doctype html><p>no background</p>";
constexpr const char* body_page =
    "<!doctype html><style>html { background: rgba(1, 2, 3, 0.5) } body { background: rgb(7, 8, 9) }</style>";

// Sends one synthetic mouse event; answers whether the page script took it
// (prevented it) and whether the page's own listeners still saw it.
constexpr const char* mouse_helper = R"(
window.mouse = (type, id, clientY, button, detail) => {
  const target = id === 'document' ? document : document.getElementById(id);
  let seen = false;
  const watch = () => { seen = true; };
  window.addEventListener(type, watch);
  const taken = !target.dispatchEvent(new MouseEvent(type, { detail, button, clientY, bubbles: true,
                                                             cancelable: true }));
  window.removeEventListener(type, watch);
  return { taken, seen };
};
true)";

struct PageScriptTest : ::testing::Test {
    HttpServer server;
    std::string opened_file = scratch_folder() + "/opened.txt";
    std::shared_ptr<std::vector<std::string>> sent = std::make_shared<std::vector<std::string>>();
    std::optional<GuiApp> app;
    std::optional<Window> window;
    std::vector<std::string> start_page_sent;

    void SetUp() override {
        server.serve("/page.html", controls_page);
        server.serve("/next.html", next_page);
        server.serve("/clear.html", clear_page);
        server.serve("/body.html", body_page);
        std::filesystem::remove(opened_file);

        // The real main window, page script and authority; the backend's
        // origin is the test server, and web links go to a recorder.
        app.emplace([this](AppBuilder& builder, AppContext&) {
            builder.manage(std::make_shared<Shell>());
            builder.manage(std::make_shared<BackendLocation>());
            builder.manage(std::make_shared<DesktopPrograms>(DesktopPrograms{recorder()}));
            builder.manage(make_main_window_service());
            builder.manage(std::make_shared<Updates>());
            builder.invoke_handler(recording_handler(sent));
        });
        AppHandle handle = app->handle();
        ASSERT_TRUE(create_main_window(handle));
        window = handle.window("main");
        ASSERT_TRUE(window);
        ASSERT_TRUE(app->wait_for_address(*window, "velmorant://localhost/index.html"));
        sync("start page");
        start_page_sent = take_sent();
        handle.state<Shell>().origin.set(Url::parse(server.url("127.0.0.1", "/")));
    }

    void TearDown() override {
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
    }

    // A script that appends its arguments, one a line, to opened_file.
    std::string recorder() const {
        std::string path = scratch_folder() + "/open-recorder";
        std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << opened_file << "'\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }

    // Records every command that passed the permission test and leaves it to
    // the runtime; a marker request is answered here.
    static CommandHandler recording_handler(const std::shared_ptr<std::vector<std::string>>& sent) {
        return [sent](const AppHandle&, CommandRequest& request) {
            if (request.args.contains("marker")) {
                sent->push_back("marker " + request.args["marker"].get<std::string>());
                request.respond.resolve(nullptr);
                return true;
            }
            sent->push_back(request.name + (request.args.empty() ? "" : " " + request.args.dump()));
            return false;
        };
    }

    GtkPlatformWindow& native() { return app->native(*window); }

    nlohmann::json eval(const std::string& script) {
        auto value = evaluate(native(), script);
        EXPECT_TRUE(value) << value.error();
        return value.value_or(nlohmann::json());
    }

    void open(const std::string& path) {
        std::string url = server.url("127.0.0.1", path);
        window->navigate(url);
        ASSERT_TRUE(app->wait_for_address(*window, url));
        sync("loaded " + path);
    }

    // Every request that the page made before has reached the handler once
    // this marker has.
    void sync(const std::string& marker) {
        eval("window.__VELMORANT__.invoke('plugin:window|set_background_color', { marker: " +
             nlohmann::json(marker).dump() + " }); true");
        ASSERT_TRUE(pump_until([&] { return std::ranges::find(*sent, "marker " + marker) != sent->end(); }));
    }

    // What was sent since the last call, markers left out.
    std::vector<std::string> take_sent() {
        std::vector<std::string> commands;
        for (std::string& entry : *sent) {
            if (!entry.starts_with("marker ")) commands.push_back(std::move(entry));
        }
        sent->clear();
        return commands;
    }
};

constexpr const char* drag = "plugin:window|start_dragging";
constexpr const char* zoom = "plugin:window|internal_toggle_maximize";

struct Press {
    std::string target;
    int y;
    int button = 0;
    bool drags = false;
};

TEST_F(PageScriptTest, StartsDragsOnTheStripAndOnHandlesButNotOnControls) {
    open("/page.html");
    eval(mouse_helper);
    take_sent();
    const std::vector<Press> presses{
        {"plain", 10, 0, true},
        {"plain", 0, 0, true},
        {"plain", 31, 0, true},
        {"plain", 32, 0, false},
        {"plain", 300, 0, false},
        {"plain", 10, 1, false},
        {"plain", 10, 2, false},
        {"document", 10, 0, false},
        {"button", 10},
        {"link", 10},
        {"input", 10},
        {"select", 10},
        {"textarea", 10},
        {"label", 10},
        {"summary", 10},
        {"editable", 10},
        {"role-button", 10},
        {"role-link", 10},
        {"role-tab", 10},
        {"tabindex", 10},
        {"untabbable", 10, 0, true},
        {"pointer", 10},
        {"in-button-label", 10},
        {"handle", 300, 0, true},
        {"handle", 10, 0, true},
        {"handle", 300, 2, false},
        {"handle-button", 300},
    };
    for (const Press& press : presses) {
        SCOPED_TRACE(press.target + " at " + std::to_string(press.y) + " button " + std::to_string(press.button));
        auto outcome = eval(fmt::format("mouse('mousedown', '{}', {}, {}, 1)", press.target, press.y, press.button));
        EXPECT_EQ(outcome["taken"], press.drags);
        EXPECT_EQ(outcome["seen"], !press.drags);  // a drag is the window's alone
        sync(press.target);
        EXPECT_EQ(take_sent(), press.drags ? std::vector<std::string>{drag} : std::vector<std::string>{});
    }
}

// A triple-click: every press counts up, every release too.
TEST_F(PageScriptTest, ZoomsOnceOnADoubleClickOfTheStrip) {
    open("/page.html");
    eval(mouse_helper);
    struct Clicks {
        std::string target;
        int y;
        std::vector<std::string> sent;
    };
    for (const Clicks& clicks : {Clicks{"plain", 10, {drag, zoom}}, Clicks{"handle", 300, {drag, zoom}},
                                 Clicks{"plain", 300, {}}, Clicks{"button", 10, {}}}) {
        SCOPED_TRACE(clicks.target + " at " + std::to_string(clicks.y));
        take_sent();
        for (int detail = 1; detail <= 3; ++detail) {
            eval(fmt::format("mouse('mousedown', '{}', {}, 0, {})", clicks.target, clicks.y, detail));
            auto release = eval(fmt::format("mouse('mouseup', '{}', {}, 0, {})", clicks.target, clicks.y, detail));
            EXPECT_EQ(release["taken"], false);
            EXPECT_EQ(release["seen"], true);
        }
        sync(clicks.target);
        EXPECT_EQ(take_sent(), clicks.sent);
    }
}

std::string colour(int r, int g, int b) {
    return fmt::format("plugin:window|set_background_color {{\"value\":[{},{},{}]}}", r, g, b);
}

TEST_F(PageScriptTest, SendsThePageColourOncePerColour) {
    EXPECT_EQ(start_page_sent, std::vector<std::string>{colour(255, 255, 255)});
    open("/page.html");
    EXPECT_EQ(take_sent(), std::vector<std::string>{colour(250, 240, 230)});

    struct Change {
        std::string script;
        std::vector<std::string> sent;
    };
    const std::vector<Change> changes{
        {"document.documentElement.dataset.theme = 'dark'", {colour(30, 40, 50)}},
        {"document.body.dataset.theme = 'dark'", {}},
        {"delete document.documentElement.dataset.theme", {colour(250, 240, 230)}},
        // Only the two attributes are watched; the next change of one of
        // them sends what the page shows by then.
        {"document.documentElement.style.background = 'rgb(9, 9, 9)'", {}},
        {"document.getElementById('plain').dataset.wall = 'x'", {colour(9, 9, 9)}},
        {"document.getElementById('plain').dataset.wall = 'y'", {}},
        // An engine without the typed reading of styles gets the declared one.
        {"delete Element.prototype.computedStyleMap; document.documentElement.style.background = 'rgb(1, 2, 3)';"
         "document.getElementById('plain').dataset.wall = 'z'",
         {colour(1, 2, 3)}},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.script);
        eval(change.script + "; true");
        sync(change.script);
        EXPECT_EQ(take_sent(), change.sent);
    }

    // A colour with alpha is passed over for the body's; a page without any
    // sends none.
    open("/body.html");
    EXPECT_EQ(take_sent(), std::vector<std::string>{colour(7, 8, 9)});
    open("/clear.html");
    EXPECT_EQ(take_sent(), std::vector<std::string>{});
}

// The desktop turning dark paints the window dark; the page then sends its
// own colour again, although it sent the same before.
TEST_F(PageScriptTest, SendsThePageColourAgainAfterASchemeChange) {
    open("/page.html");
    take_sent();
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    bool dark = pump_until([&] { return eval("matchMedia('(prefers-color-scheme: dark)').matches") == true; }, 5s);
    if (!dark) GTEST_SKIP() << "this WebKit does not follow GTK's dark preference";
    ASSERT_TRUE(pump_until([&] { return std::ranges::find(*sent, colour(250, 240, 230)) != sent->end(); }));
    sync("dark");
    EXPECT_EQ(take_sent(), std::vector<std::string>{colour(250, 240, 230)});
}

// Clicks a link of the page; answers whether the page script took the click.
bool click_link(PageScriptTest& test, const std::string& id, bool keep_page = false) {
    auto taken = test.eval(fmt::format(R"((() => {{
        let taken = null;
        const watch = (event) => {{ taken = event.defaultPrevented; if ({}) event.preventDefault(); }};
        window.addEventListener('click', watch);
        document.getElementById('{}').click();
        window.removeEventListener('click', watch);
        return taken;
    }})())",
                                       keep_page, id));
    return taken == true;
}

std::string read_file(const std::string& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

TEST_F(PageScriptTest, SendsOutsideLinksThroughTheWindowsOwnNavigation) {
    open("/page.html");
    std::string page = server.url("127.0.0.1", "/page.html");

    // A link of the page's own is the page's business.
    EXPECT_FALSE(click_link(*this, "same", true));

    // javascript: links go nowhere, with a target or without.
    EXPECT_TRUE(click_link(*this, "script"));
    EXPECT_TRUE(click_link(*this, "blank-script"));
    sync("scripts");
    EXPECT_EQ(eval("window.ran === undefined"), true);

    // A link to another site, clicked by the user, leaves the window as it
    // is and goes to the browser, with its query and fragment (the page's
    // own click() on it is no act of the user's: it goes nowhere).
    EXPECT_TRUE(click_link(*this, "away-label"));
    sync("a page's click");
    EXPECT_EQ(read_file(opened_file), "");
    auto away = eval(
        "(() => { const r = document.getElementById('away-label').getBoundingClientRect();"
        " return [r.x + r.width / 2, r.y + r.height / 2]; })()");
    ASSERT_TRUE(click(native(), away[0].get<int>(), away[1].get<int>()));
    ASSERT_TRUE(pump_until([&] { return !read_file(opened_file).empty(); }));
    EXPECT_EQ(read_file(opened_file), "https://example.com/path?q=1#top\n");
    EXPECT_EQ(window->url(), page);

    // A link of the page's origin that asks for a new window loads here.
    EXPECT_TRUE(click_link(*this, "blank"));
    ASSERT_TRUE(app->wait_for_address(*window, server.url("127.0.0.1", "/next.html?blank")));

    std::vector<std::string> pages;
    std::ranges::copy_if(server.requests(), std::back_inserter(pages),
                         [](const std::string& path) { return path.ends_with(".html"); });
    // The frame's page, then the link's.
    EXPECT_EQ(pages, (std::vector<std::string>{"/page.html", "/next.html", "/next.html"}));
}

TEST_F(PageScriptTest, WindowOpenNavigatesTheWindowItself) {
    open("/clear.html");
    EXPECT_EQ(eval("[window.open(), window.open(''), window.open(undefined, 'name')]"),
              nlohmann::json::parse("[null, null, null]"));
    auto unresolvable = evaluate(native(), "window.open('http://[')");
    ASSERT_FALSE(unresolvable);
    EXPECT_NE(unresolvable.error().find("TypeError"), std::string::npos) << unresolvable.error();

    EXPECT_EQ(eval("window.open('/next.html', 'other', 'width=100')"), nullptr);
    ASSERT_TRUE(app->wait_for_address(*window, server.url("127.0.0.1", "/next.html")));
    EXPECT_EQ(server.requests(), (std::vector<std::string>{"/clear.html", "/next.html"}));
    EXPECT_EQ(app->handle().windows().size(), 1u);
}

TEST_F(PageScriptTest, MarksThePageButNotItsFrames) {
    open("/page.html");
    auto marker = eval(R"((() => {
        const descriptor = Object.getOwnPropertyDescriptor(window, 'velmorantApp');
        let assigned;
        try { (() => { 'use strict'; window.velmorantApp = false; })(); assigned = 'assigned'; }
        catch (error) { assigned = error.name; }
        return { value: window.velmorantApp, descriptor, listed: Object.keys(window).includes('velmorantApp'),
                 assigned, frame: frame.contentWindow.velmorantApp === undefined };
    })())");
    EXPECT_EQ(marker["value"], true);
    EXPECT_EQ(
        marker["descriptor"],
        nlohmann::json::parse(R"({"value": true, "writable": false, "enumerable": false, "configurable": false})"));
    EXPECT_EQ(marker["listed"], false);
    EXPECT_EQ(marker["assigned"], "TypeError");
    EXPECT_EQ(marker["frame"], true);
}

}  // namespace
}  // namespace velmorant::gui
