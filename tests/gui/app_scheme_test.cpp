// The app's own URL scheme in a real WebKit: pages with their content type
// and content policy, 404 for what is not there, and nothing for pages of
// other schemes.

#include "gui_fixture.hpp"

#include <gtest/gtest.h>

namespace velmorant::gui {
namespace {

const std::map<std::string, TestPage> scheme_pages{
    {"/policed.html",
     {"text/html",
      "<!doctype html><link rel=stylesheet href='app.css'>"
      "<script>window.inline = true;</script><script src='app.js'></script>",
      "default-src 'self'"}},
    {"/open.html", {"text/html", "<!doctype html><p>no policy</p>", ""}},
    {"/app.js", {"text/javascript", "window.external = true;", ""}},
    {"/app.css", {"text/css", "body { margin: 7px; }", ""}},
};

TEST(AppScheme, ServesPagesUnderTheirContentPolicy) {
    GuiApp app(scheme_pages, [](const AppHandle&, CommandRequest& request) {
        request.respond.resolve("echoed");
        return true;
    });
    Window window = app.open_window(window_on("/policed.html"));
    ASSERT_TRUE(app.wait_for_page(window, app_url("/policed.html")));
    auto& native = app.native(window);

    // The page's own files load; its inline script is refused by the policy.
    auto state = evaluate(native, "[window.inline === true, window.external === true, "
                                  "getComputedStyle(document.body).marginTop]");
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(*state, nlohmann::json::parse(R"([false, true, "7px"])"));

    // The runtime's scripts are not the page's: the policy leaves them be.
    auto answer = run_async(native, "return await window.__VELMORANT__.invoke('mail_app_state');");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "echoed");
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
    server.serve("/page.html", "<!doctype html><script>window.outcome = new Promise((done) => {"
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
