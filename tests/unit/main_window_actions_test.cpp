/*
 * Checks the main-window actions against a simulated app: first same_origin's comparison of
 * scheme, host and port, then how the show, navigate, open, settings, dock-badge and sheet actions
 * reach a simulated main window. Most fixture tests open a main window in SimApp and call the
 * actions through the AppHandle. They then drain the simulated platform with run_until_idle before
 * reading the window's recorded calls, navigations and scripts, because work queued from another
 * thread only runs at that point. The last two tests install FirstPage state, so navigations and
 * put-off work wait until a page is painted or fails.
 */
#include "app/main_window_actions.hpp"
#include "runtime/page_scripts.hpp"

#include "app/navigation_rules.hpp"

#include "../support/sim_app.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace velmorant {
namespace {

using testing::SimApp;

// Turns a case's text into a Url; value() assumes the parse succeeded, so a malformed case fails
// the test instead of comparing garbage.
Url url(std::string_view text) { return Url::parse(text).value(); }

// The calls a window records when it is brought forward, in the order the tests expect:
// unminimize, then show, then focus.
const std::vector<std::string> shown = {"unminimize", "show", "focus"};

TEST(SameOrigin, SchemeHostAndPort) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"http://127.0.0.1:80/a", "http://127.0.0.1/b?c", true},
        {"http://127.0.0.1:3000/", "http://127.0.0.1:3001/", false},
        {"http://127.0.0.1:3000/", "http://127.0.0.1:3000/x#y", true},
        {"http://127.0.0.1/", "https://127.0.0.1/", false},
        {"https://example.test:443/", "https://example.test/", true},
        {"ws://example.test:80/", "ws://example.test/", true},
        {"http://example.test/", "http://EXAMPLE.test/", true},
        {"http://localhost/", "http://127.0.0.1/", false},
        {"velmorant://localhost/index.html", "velmorant://localhost/other", true},
        {"velmorant://localhost/index.html", "http://localhost/index.html", false},
        {"foo://h:1/", "foo://h/", false},
        {"mailto:a@b.test", "mailto:c@d.test", true},
        {"foo:/x", "foo:///x", false},  // no host against an empty one
        {"file:///a", "file:///b", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(same_origin(url(c.a), url(c.b)), c.same) << c.a << " vs " << c.b;
        EXPECT_EQ(same_origin(url(c.b), url(c.a)), c.same) << c.b << " vs " << c.a;
    }
}

class MainWindowActions : public ::testing::Test {
protected:
    SimApp sim;
    // Members are built in declaration order, so sim already exists when its handle is taken here.
    AppHandle app = sim.handle();
};

TEST_F(MainWindowActions, ShowAndNavigate) {
    SimWindow& window = sim.open_main_window();
    show_main_window(app);
    navigate_main_window(app, url("http://127.0.0.1:5000/sign-in"));
    // Drains the queued work; the checks below assume show and navigate have both run by now.
    sim.platform.run_until_idle();
    EXPECT_EQ(window.calls, shown);
    EXPECT_TRUE(window.visible);
    EXPECT_EQ(window.navigations, std::vector<std::string>{"http://127.0.0.1:5000/sign-in"});
}

TEST_F(MainWindowActions, FromAnotherThreadTheWorkRunsOnTheMainThread) {
    SimWindow& window = sim.open_main_window();
    // The handle is captured by value so the thread holds its own copy, and join makes sure all
    // three calls have returned before anything is checked.
    std::thread([app = app] {
        navigate_main_window(app, url("http://127.0.0.1:5000/"));
        show_main_window(app);
        set_dock_badge(app, 4);
    }).join();
    // Nothing has reached the window or the dock yet: the calls made on the other thread only
    // queued work, which runs in run_until_idle below.
    EXPECT_TRUE(window.navigations.empty());
    EXPECT_TRUE(window.calls.empty());
    EXPECT_TRUE(sim.platform.badges.empty());
    sim.platform.run_until_idle();
    EXPECT_EQ(window.navigations, std::vector<std::string>{"http://127.0.0.1:5000/"});
    EXPECT_EQ(window.calls, shown);
    EXPECT_EQ(sim.platform.badges, std::vector<std::optional<uint64_t>>{4});
}

TEST_F(MainWindowActions, WithoutAMainWindowNothingHappens) {
    sim.shell().origin.set(url("http://127.0.0.1:5000"));
    show_main_window(app);
    navigate_main_window(app, url("http://127.0.0.1:5000/"));
    open_in_main_window(app, "velmorant-open-mail", 42, "/?view=mail&mail=42");
    open_settings(app);
    set_dock_badge(app, 3);
    // A zero from run_until_idle means the five actions left no work behind without a main window,
    // even with the backend origin set.
    EXPECT_EQ(sim.platform.run_until_idle(), 0u);
    EXPECT_TRUE(sim.platform.badges.empty());
}

TEST_F(MainWindowActions, DockBadge) {
    sim.open_main_window();
    // Called on the test's own thread, the badges land without run_until_idle. Zero clears the
    // badge and is recorded as nullopt, while 1 and the largest uint64_t are passed through
    // unchanged.
    for (uint64_t count : {uint64_t{1}, uint64_t{0}, uint64_t{18446744073709551615u}}) set_dock_badge(app, count);
    std::vector<std::optional<uint64_t>> expected = {1, std::nullopt, 18446744073709551615u};
    EXPECT_EQ(sim.platform.badges, expected);
}

TEST_F(MainWindowActions, OpenBeforeTheBackendIsReadyOnlyShows) {
    SimWindow& window = sim.open_main_window();
    // No backend origin has been set, so there is no page to send the event to; the window is only
    // brought forward.
    open_in_main_window(app, "velmorant-open-mail", 42, "/?view=mail&mail=42");
    sim.platform.run_until_idle();
    EXPECT_TRUE(window.scripts.empty());
    EXPECT_TRUE(window.navigations.empty());
    EXPECT_EQ(window.calls, shown);
}

TEST_F(MainWindowActions, OpenOnABackendPageDispatchesTheEvent) {
    SimWindow& window = sim.open_main_window();
    sim.shell().origin.set(url("http://127.0.0.1:5000"));
    // The window is on a page of the backend's origin, so the open is sent as a page event script
    // and not as a navigation.
    window.load("http://127.0.0.1:5000/?view=inbox");
    open_in_main_window(app, "velmorant-open-mail", 42, "/?view=mail&mail=42");
    sim.platform.run_until_idle();
    // The numeric id 42 reaches the script as the string "42".
    EXPECT_EQ(window.scripts,
              std::vector<std::string>{open_in_page_script("velmorant-open-mail", "42", "/?view=mail&mail=42")});
    EXPECT_TRUE(window.navigations.empty());
    EXPECT_EQ(window.calls, shown);
}

TEST_F(MainWindowActions, OpenOnTheFailurePageNavigatesToTheOrigin) {
    SimWindow& window = sim.open_main_window();
    sim.shell().origin.set(url("http://127.0.0.1:5000"));
    window.load("velmorant://localhost/index.html?error=It+stopped");
    open_in_main_window(app, "velmorant-open-project", 7, "/?pin=7");
    sim.platform.run_until_idle();
    EXPECT_TRUE(window.scripts.empty());
    EXPECT_EQ(window.navigations, std::vector<std::string>{"http://127.0.0.1:5000/?pin=7"});
    EXPECT_EQ(window.calls, shown);
}

TEST_F(MainWindowActions, APathThatDoesNotResolveOpensNothingButShows) {
    SimWindow& window = sim.open_main_window();
    sim.shell().origin.set(url("http://127.0.0.1:5000"));
    // "//[bad" begins like an authority and has an unclosed bracket, so it does not resolve
    // against the origin; nothing is navigated, but the window is still shown.
    open_in_main_window(app, "velmorant-open-mail", 1, "//[bad");
    sim.platform.run_until_idle();
    EXPECT_TRUE(window.navigations.empty());
    EXPECT_EQ(window.calls, shown);
}

TEST_F(MainWindowActions, OpenSettingsShowsFirstThenAsksThePage) {
    SimWindow& window = sim.open_main_window();
    // Starting minimized shows that the unminimize in the show sequence actually restores the
    // window.
    window.minimized = true;
    open_settings(app);
    sim.platform.run_until_idle();
    EXPECT_FALSE(window.minimized);
    EXPECT_TRUE(window.focused);
    EXPECT_EQ(window.calls, shown);
    EXPECT_EQ(window.scripts, std::vector<std::string>{page_event_script("velmorant-open-settings")});
}

TEST_F(MainWindowActions, CloseSheetOnlyWhenOneIsOpen) {
    sim.open_main_window();
    // The main window was just opened, so the lookup is dereferenced without a check.
    Window window = *app.window(main_window_label);
    SimWindow& sim_window = sim.main_window();
    // With no sheet flagged as open, close_sheet_if_open returns false and sends no script.
    EXPECT_FALSE(close_sheet_if_open(app, window));
    EXPECT_TRUE(sim_window.scripts.empty());

    set_sheet_open(app, true);
    EXPECT_TRUE(close_sheet_if_open(app, window));
    EXPECT_TRUE(close_sheet_if_open(app, window));  // the page clears the flag, not we
    EXPECT_EQ(sim_window.scripts, std::vector<std::string>(2, page_event_script("velmorant-close-sheet")));
    // The flag is still true after two closes, because only set_sheet_open changes it; each close
    // just sends velmorant-close-sheet again.
    EXPECT_TRUE(sheet_open(app));
}

// Before the first page shows, navigations wait (the last one wins) and so
// does the work put off until then; afterwards both go at once.
TEST_F(MainWindowActions, NavigationsAndPutOffWorkWaitForTheFirstPage) {
    // Without FirstPage state, the earlier tests show navigations going straight through; with it,
    // they are held.
    ASSERT_TRUE(app.manage(std::make_shared<FirstPage>()));
    SimWindow& window = sim.open_main_window();
    std::vector<std::string> order;
    // The task records how many navigations the window had when it ran, which pins its order
    // against the held navigation.
    after_first_page(app, [&] { order.push_back("task " + std::to_string(window.navigations.size())); });
    navigate_main_window(app, url("http://127.0.0.1:5000/sign-in"));
    // Only this later navigation survives the wait; it replaces the sign-in one.
    navigate_main_window(app, url("velmorant://localhost/index.html?error=gone"));
    sim.platform.run_until_idle();
    EXPECT_TRUE(window.navigations.empty());
    EXPECT_TRUE(order.empty());

    // A page that has finished loading may not be on screen yet; its first
    // frame is what counts, once.
    ::testing::internal::CaptureStderr();
    // Finished releases nothing. Its stderr output is captured and discarded.
    handle_page_load(app, testing::start_page, PageLoad::Finished);
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(window.navigations.empty());
    handle_page_load(app, testing::start_page, PageLoad::Painted);
    // A second Painted changes nothing: the held navigation and the task each ran once.
    handle_page_load(app, testing::start_page, PageLoad::Painted);
    EXPECT_EQ(window.navigations, std::vector<std::string>{"velmorant://localhost/index.html?error=gone"});
    EXPECT_EQ(order, std::vector<std::string>{"task 1"});  // after the waiting navigation

    // Once the first page has shown, both the navigation and the new task take effect at once on
    // this thread, with no run_until_idle.
    navigate_main_window(app, url("http://127.0.0.1:5000/"));
    after_first_page(app, [&] { order.emplace_back("late"); });
    EXPECT_EQ(window.navigations.size(), 2u);
    EXPECT_EQ(order, (std::vector<std::string>{"task 1", "late"}));
}

// A page that cannot be shown: a backend page gives way to the failure page
// with the reason; the shell's own page is only logged, as showing it again
// could fail the same way. Either way nothing waits for a first page any more.
TEST_F(MainWindowActions, APageThatCannotBeShownGivesWayToTheFailurePage) {
    struct Case {
        const char* failed;
        std::vector<std::string> navigations;
    } cases[] = {
        {"http://127.0.0.1:5000/mail?x=1",
         {"velmorant://localhost/index.html?error=The+page+http%3A%2F%2F127.0.0.1%3A5000%2Fmail+could+not+be+shown%3A+"
          "Connection+refused"}},
        {"velmorant://localhost/index.html?error=x", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failed);
        // Each case gets its own SimApp, so FirstPage state and window history from the previous
        // case don't carry over.
        SimApp local;
        AppHandle handle = local.handle();
        ASSERT_TRUE(handle.manage(std::make_shared<FirstPage>()));
        SimWindow& window = local.open_main_window();
        ::testing::internal::CaptureStderr();
        // For a backend page, the reason is url-encoded into the failure page's query (spaces as
        // +, ':' as %3A, '/' as %2F), and the failed page's own query ?x=1 is dropped from the
        // message.
        handle_page_failure(handle, c.failed, "Connection refused");
        std::string said = ::testing::internal::GetCapturedStderr();
        local.platform.run_until_idle();
        EXPECT_EQ(window.navigations, c.navigations);
        Url failed = url(c.failed);
        // Both cases log the page without its query, followed by the same reason.
        EXPECT_EQ(said, "Velmorant could not show " + url_without_query(failed) + ": Connection refused\n");
        // shown is set in both cases, so nothing waits for a first page any more.
        EXPECT_TRUE(handle.state<FirstPage>().state.with_lock([](const FirstPage::State& s) { return s.shown; }));
    }
}

}  // namespace
}  // namespace velmorant
