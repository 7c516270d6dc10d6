// The shell's own start and failure page, as the program serves it on the
// app scheme, in a real WebKit: which section shows for which address, the
// reason shown as plain text, and the content policy in force.

#include "gui_fixture.hpp"

#include <gtest/gtest.h>

namespace velmorant::gui {
namespace {

// The real page files and authority: nothing in place.
GuiApp real_app() {
    return GuiApp([](AppBuilder&, AppContext&) {});
}

std::string failure_page(const std::string& error) {
    GCharPtr escaped(g_uri_escape_string(error.c_str(), nullptr, FALSE));
    return "/index.html?error=" + std::string(escaped.get());
}

// What the page shows, read once it has loaded.
constexpr const char* page_state = R"(({
  starting: getComputedStyle(document.getElementById('starting')).display !== 'none',
  failed: getComputedStyle(document.getElementById('failed')).display !== 'none',
  why: document.getElementById('why').textContent,
  whyElements: document.getElementById('why').childElementCount,
  mark: document.querySelector('#starting .mark').naturalWidth > 0,
}))";

// Loads `path` in the window and waits for it.
bool load(GuiApp& app, const Window& window, const std::string& path) {
    size_t seen = app.load_events().size();
    window.navigate(app_url(path));
    return pump_until([&] {
        const auto& events = app.load_events();
        return events.size() > seen && events.back() == "finished " + app_url(path);
    });
}

struct Case {
    std::string name;
    std::string path;
    bool failed;
    std::string why;
};

TEST(StartPage, ShowsTheStartOrTheReasonByItsAddress) {
    const std::string markup = "<b>bold</b> & <img src=x onerror=\"window.ran = 1\"> \"quoted\" 'single'\n2nd line";
    const std::vector<Case> cases{
        {"starting", "/index.html", false, ""},
        {"empty error", "/index.html?error=", false, ""},
        {"other key", "/index.html?reason=broken", false, ""},
        {"failed", failure_page("the backend exited with status 1"), true, "the backend exited with status 1"},
        {"plus and percent", "/index.html?error=no+space%20left%25", true, "no space left%"},
        {"markup", failure_page(markup), true, markup},
    };
    GuiApp app = real_app();
    Window window = app.open_window(window_on("about:blank"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(load(app, window, c.path));
        auto state = evaluate(app.native(window), page_state);
        ASSERT_TRUE(state) << state.error();
        EXPECT_EQ((*state)["starting"], !c.failed);
        EXPECT_EQ((*state)["failed"], c.failed);
        EXPECT_EQ((*state)["why"], c.why);
        EXPECT_EQ((*state)["whyElements"], 0);
        EXPECT_EQ((*state)["mark"], true);
        auto ran = evaluate(app.native(window), "window.ran === undefined");
        EXPECT_EQ(ran.value_or(false), true);
    }
}

// The page's own script runs by its hash; a script written into the page
// does not.
TEST(StartPage, RefusesInlineScripts) {
    GuiApp app = real_app();
    Window window = app.open_window(window_on("/index.html"));
    ASSERT_TRUE(app.wait_for_page(window, app_url("/index.html")));

    auto outcome = run_async(app.native(window), R"(
        const violation = new Promise((done) => document.addEventListener('securitypolicyviolation',
            (event) => done(event.effectiveDirective), { once: true }));
        const script = document.createElement('script');
        script.textContent = 'window.inline = true;';
        document.body.append(script);
        return [await violation, window.inline === undefined];)");
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, nlohmann::json::parse(R"(["script-src-elem", true])"));
}

}  // namespace
}  // namespace velmorant::gui
