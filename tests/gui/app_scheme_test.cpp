// The app's own URL scheme in a real WebKit: pages with their content type
// and content policy, 404 for what is not there, and nothing for pages of
// other schemes.

#include "gui_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace velmorant::gui {
namespace {

const std::map<std::string, TestPage> scheme_pages{
    {"/policed.html",
     {"text/html",
      "<!doctype html><link rel=stylesheet href='app.css'>"
      "<script>window.inline = true;</script><script src='app.js'></script>",
      "default-src 'self'"}},
    {"/bare.html",
     {"text/html",
      "<link rel=stylesheet href='app.css'>"
      "<script>window.inline = true;</script><script src='app.js'></script>",
      "default-src 'self'"}},
    {"/open.html", {"text/html", "<!doctype html><p>no policy</p>", ""}},
    {"/app.js", {"text/javascript", "window.external = true;", ""}},
    {"/app.css", {"text/css", "body { margin: 7px; }", ""}},
};

// A page the window loads is handed to the engine with its policy inside
// it, and keeps it when reloaded; one the page follows comes through the
// scheme with the policy as a header; one that cannot carry it inside (no
// doctype) comes through the scheme as well. Each is under its policy.
TEST(AppScheme, ServesPagesUnderTheirContentPolicy) {
    GuiApp app(scheme_pages, [](const AppHandle&, CommandRequest& request) {
        request.respond.resolve("echoed");
        return true;
    });
    Window window = app.open_window(window_on("/open.html"));
    ASSERT_TRUE(app.wait_for_page(window, app_url("/open.html")));
    auto& native = app.native(window);
    auto loads_of = [&](const std::string& url) { return std::ranges::count(app.load_events(), "finished " + url); };
    auto run = [&](const char* script) { ASSERT_TRUE(evaluate(native, script)); };

    struct Case {
        const char* how;
        std::function<void()> load;
        std::string url;
    } cases[] = {
        {"loaded by the window", [&] { window.navigate(app_url("/policed.html?by=window")); },
         app_url("/policed.html?by=window")},
        {"reloaded", [&] { run("location.reload()"); }, app_url("/policed.html?by=window")},
        {"followed by the page", [&] { run("location.href = '/policed.html?by=page'"); },
         app_url("/policed.html?by=page")},
        {"without a doctype", [&] { window.navigate(app_url("/bare.html")); }, app_url("/bare.html")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        auto before = loads_of(c.url);
        c.load();
        ASSERT_TRUE(pump_until([&] { return loads_of(c.url) > before; }));
        // The page's own files load; its inline script is refused by the policy.
        auto state = evaluate(native,
                              "[location.href, window.inline === true, window.external === true, "
                              "getComputedStyle(document.body).marginTop]");
        ASSERT_TRUE(state) << state.error();
        EXPECT_EQ(*state, nlohmann::json::array({c.url, false, true, "7px"}));

        // The runtime's scripts are not the page's: the policy leaves them be.
        auto answer = run_async(native, "return await window.__VELMORANT__.invoke('mail_app_state');");
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, "echoed");
    }
}

TEST(AppScheme, AnswersWithContentTypesAndNotFound) {
    GuiApp app(scheme_pages);
    Window window = app.open_window(window_on("/open.html"));
    ASSERT_TRUE(app.wait_for_page(window, app_url("/open.html")));

    auto answers = run_async(app.native(window), R"(
        const ask = async (url) => {
          try {
            const response = await fetch(url);
            return [response.status, response.headers.get('content-type'), await response.text()];
          } catch (error) { return ['failed']; }
        };
        return [await ask('/app.js'), await ask('/missing.js'), await ask('velmorant://elsewhere/app.js')];)");
    ASSERT_TRUE(answers) << answers.error();
    const auto& all = *answers;
    EXPECT_EQ(all[0], nlohmann::json::parse(R"([200, "text/javascript", "window.external = true;"])"));
    EXPECT_EQ(all[1][0], 404);
    // Another host of the scheme has no files: a 404, or refused outright.
    EXPECT_TRUE(all[2][0] == 404 || all[2][0] == "failed") << all[2];
}

// A web page cannot pull the app's files in.
TEST(AppScheme, IsClosedToPagesOfOtherSchemes) {
    HttpServer server;
    server.serve("/page.html",
                 "<!doctype html><script>window.outcome = new Promise((done) => {"
                 "const script = document.createElement('script');"
                 "script.src = 'velmorant://localhost/app.js';"
                 "script.onload = () => done(window.external === true ? 'ran' : 'loaded');"
                 "script.onerror = () => done('refused');"
                 "document.head.append(script); });</script>");
    GuiApp app(scheme_pages);
    std::string url = server.url("127.0.0.1", "/page.html");
    Window window = app.open_window(window_on(url));
    ASSERT_TRUE(app.wait_for_page(window, url));

    auto outcome = run_async(app.native(window), "return await window.outcome;");
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, "refused");
}

}  // namespace
}  // namespace velmorant::gui
