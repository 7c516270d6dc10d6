/*
 * Checks how mailto links reach the backend page through the real main window. A link is sent at
 * once as a page event script when the backend page is loaded; otherwise it waits in
 * PendingMailto, at most five, and the queue is flushed oldest first once that page loads. Each
 * link also brings the window forward. Links come from open_mailto, from navigation in the page
 * and from URLs handed to the program.
 */
#include "mail_menu/mailto.hpp"

#include "app/main_window.hpp"
#include "app/startup.hpp"
#include "runtime/page_scripts.hpp"

#include "../support/sim_app.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmorant {
namespace {

using testing::SimApp;
using Strings = std::vector<std::string>;

constexpr const char* backend_page = "http://127.0.0.1:5173/?view=mail";
const Strings window_shown = {"unminimize", "show", "focus"};

// Each literal here is expected to parse.
Url url(std::string_view text) { return Url::parse(text).value(); }

// The script that hands the link to the page.
std::string mailto_script(std::string_view link) { return page_event_script("velmorant-mailto", link); }

// Concatenates `times` copies of calls, one bring-forward sequence per link.
Strings repeated(const Strings& calls, size_t times) {
    Strings all;
    for (size_t i = 0; i < times; ++i) all.insert(all.end(), calls.begin(), calls.end());
    return all;
}

// The real main window with its navigation and page-load rules, on the start
// page.
class Mailto : public ::testing::Test {
protected:
    SimWindow& create() {
        EXPECT_TRUE(create_main_window(app));
        sim.platform.run_until_idle();
        SimWindow& window = sim.main_window();
        // The creation calls are cleared so later checks see only what the test does.
        window.calls.clear();
        return window;
    }

    // The backend announces its origin and the window loads its page.
    void backend_ready(SimWindow& window) {
        // Setting the origin before loading makes the load count as the backend page.
        sim.shell().origin.set(Url::parse("http://127.0.0.1:5173"));
        EXPECT_TRUE(window.load(backend_page));
    }

    Strings waiting() const {
        // Copies the queue, so checking it does not drain the waiting links.
        std::deque<std::string> pending = sim.handle().state<PendingMailto>().links.copy();
        return {pending.begin(), pending.end()};
    }

    SimApp sim;
    AppHandle app = sim.handle();
};

TEST_F(Mailto, ALinkReachesTheBackendPageAtOnceAndBringsTheWindowForward) {
    SimWindow& window = create();
    backend_ready(window);
    // Even while unfocused, the window receives the link and comes forward.
    window.fire({WindowEvent::Kind::Unfocused});  // another application is in front
    window.calls.clear();

    open_mailto(app, url("mailto:ann@example.com?subject=Hi"));
    EXPECT_EQ(window.scripts, Strings{mailto_script("mailto:ann@example.com?subject=Hi")});
    EXPECT_EQ(window.calls, window_shown);
    EXPECT_TRUE(waiting().empty());
}

TEST_F(Mailto, SixLinksWhileTheBackendStartsKeepTheLastFiveInTheirOrder) {
    SimWindow& window = create();
    Strings links;
    for (int i = 1; i <= 6; ++i) {
        links.push_back(fmt::format("mailto:friend{}@example.com", i));
        open_mailto(app, url(links.back()));
    }
    // Only five fit, so the first link is dropped and the other five keep their order.
    EXPECT_EQ(waiting(), Strings(links.begin() + 1, links.end()));
    EXPECT_EQ(window.calls, repeated(window_shown, 6)) << "each link brings the window forward";
    EXPECT_TRUE(window.scripts.empty());

    // The start page loads again: the links wait on, in their order.
    window.calls.clear();
    EXPECT_TRUE(window.load(testing::start_page));
    EXPECT_EQ(waiting(), Strings(links.begin() + 1, links.end()));
    // With five links waiting, the start-page load records five bring-forward sequences.
    EXPECT_EQ(window.calls, repeated(window_shown, 5));
    EXPECT_TRUE(window.scripts.empty());

    // The backend's page has loaded: all five go, oldest first.
    backend_ready(window);
    Strings expected;
    for (size_t i = 1; i < links.size(); ++i) expected.push_back(mailto_script(links[i]));
    EXPECT_EQ(window.scripts, expected);
    EXPECT_TRUE(waiting().empty());

    // Nothing waits now: the next page load shows nothing.
    window.calls.clear();
    EXPECT_TRUE(window.load(backend_page));
    // With the queue empty, loading the backend page does not bring the window forward.
    EXPECT_TRUE(window.calls.empty());
}

TEST_F(Mailto, LinksFollowedInThePageOrHandedToTheProgramGoToThePage) {
    SimWindow& window = create();
    backend_ready(window);

    // load returns false: the window never navigates to the link, which goes to the page instead.
    EXPECT_FALSE(window.load("mailto:bob@example.com")) << "never loads in the window";
    RunEvent opened = RunEvent::of(RunEvent::Kind::OpenedUrls);
    // Only mailto links are passed on, the scheme matched in any case and written lowercase; the
    // https URL and the unparseable text are ignored.
    opened.urls = {"mailto:carol@example.com", "https://example.com/", "MAILTO:dave@example.com", "not a url"};
    handle_run_event(app, opened);

    EXPECT_EQ(window.scripts,
              (Strings{mailto_script("mailto:bob@example.com"), mailto_script("mailto:carol@example.com"),
                       mailto_script("mailto:dave@example.com")}));
    EXPECT_EQ(window.navigations, Strings{}) << "nothing goes to the browser or loads";
}

TEST_F(Mailto, WithoutAMainWindowLinksWaitAndNothingIsShown) {
    sim.shell().origin.set(Url::parse("http://127.0.0.1:5173"));
    WindowBuilder builder;
    builder.spec.label = "other";
    builder.spec.url = backend_page;
    ASSERT_TRUE(build_window(app, std::move(builder)));
    sim.platform.run_until_idle();
    SimWindow& other = *sim.platform.window("other");

    open_mailto(app, url("mailto:erin@example.com"));
    // With no main window, flushing leaves the link waiting, and the other window gets nothing
    // although it shows the backend page.
    flush_pending_mailto(app);
    EXPECT_EQ(waiting(), Strings{"mailto:erin@example.com"});
    EXPECT_TRUE(other.calls.empty());
    EXPECT_TRUE(other.scripts.empty());
}

}  // namespace
}  // namespace velmorant
