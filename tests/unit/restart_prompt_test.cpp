/*
 * Exercises the restart prompt offered once an update is pending: when prompt_install shows it,
 * what its alert says, that only one runs at a time, and what each answer does. The tests run on
 * UpdateFixture's simulated app, with its pending-update helpers and scripted alert answers.
 * prompt runs prompt_install on a background thread and waits for it, because the alert is
 * answered through the simulated main thread. VELMORANT_UPDATE is cleared for each test, so only
 * the cases that set "now" see its effect.
 */
#include "app/main_window.hpp"
#include "app/main_window_actions.hpp"

#include "../integration/scoped_environment.hpp"
#include "../support/update_fixture.hpp"

#include <gmock/gmock.h>

namespace velmorant {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::ScopedEnvironment;

// Every prompt ends with this sentence; notes, when present, are trimmed and placed before it with
// a blank line between.
constexpr const char* fixed_part = "Restarting takes a few seconds. Your mail and your projects stay as they are.";

class RestartPrompt : public testing::UpdateFixture {
protected:
    // Every alert is answered with button 1 unless a test chooses otherwise, so a pending update
    // stays in place by default.
    RestartPrompt() {
        environment.set("VELMORANT_UPDATE", std::nullopt);
        answer_alerts(AlertAnswer::chosen(1));  // "Later"
    }

    // by_user marks a request the user made, which skips the focus and once-a-day conditions, as
    // WaitsForTheFocus shows.
    void prompt(bool by_user = false) {
        in_background([this, by_user] { prompt_install(app, by_user); });
        EXPECT_TRUE(await_background());
    }
    // Running the loop until idle ensures the window exists and holds the focus before the test
    // fires further events.
    SimWindow& focused_window() {
        EXPECT_TRUE(create_main_window(app));
        sim.platform.run_until_idle();
        SimWindow& window = sim.main_window();
        return window;  // building it gave it the focus
    }

    ScopedEnvironment environment;
};

TEST_F(RestartPrompt, ShowsForAFocusedWindowWithTheVersionAndTrimmedNotes) {
    focused_window();
    struct Case {
        std::optional<std::string> notes;
        std::string message;
    };
    // A missing, empty or all-whitespace note leaves only the fixed part; in the last case the
    // leading newlines and the trailing spaces are trimmed, while the inner blank line stays.
    const Case cases[] = {
        {std::nullopt, fixed_part},
        {"", fixed_part},
        {" \n\t ", fixed_part},
        {"\n\n  Faster search.\n\nFewer crashes.  \n",
         std::string("Faster search.\n\nFewer crashes.\n\n") + fixed_part},
    };
    for (const Case& c : cases) {
        make_pending("0.1.24", c.notes);
        // Clearing the time of the last prompt lets each case prompt again at once instead of
        // waiting out a day.
        sim.updates->last_prompt.set(std::nullopt);
        size_t before = alerts().size();
        prompt();
        ASSERT_EQ(alerts().size(), before + 1);
        AlertSpec shown = alerts().back();
        EXPECT_EQ(shown.title, "Velmorant 0.1.24 is ready");
        EXPECT_EQ(shown.message, c.message);
        EXPECT_THAT(shown.buttons, ElementsAre("Restart Now", "Later"));
        // With VELMORANT_UPDATE unset, the alert has no timeout and waits for the user.
        EXPECT_FALSE(shown.timeout);
        EXPECT_TRUE(pending());  // "Later" keeps it
    }
}

TEST_F(RestartPrompt, WaitsForTheFocusAndForADaySinceTheLastOne) {
    make_pending();
    prompt();  // no main window
    EXPECT_THAT(alerts(), IsEmpty());
    // Emptying the pending slot means the focus given when the window is built has nothing to
    // prompt about.
    sim.updates->pending.take();
    SimWindow& window = focused_window();
    window.fire({WindowEvent::Kind::Unfocused});
    make_pending();
    prompt();
    EXPECT_THAT(alerts(), IsEmpty());

    // Gaining the focus prompts on a thread of its own.
    window.fire({WindowEvent::Kind::Focused});
    ASSERT_TRUE(await_alerts(1));
    // Waits until the prompt started by the focus has finished, so the one-at-a-time rule cannot
    // hide the outcome of the next prompt() call.
    ASSERT_TRUE(sim.pump_until([&] { return !sim.updates->prompting.load(); }));
    // 86399 s is one second short of a day (86400 s), so this prompt is still held back; the next
    // second lets the following one through.
    sim.platform.advance(86399s);
    prompt();
    EXPECT_EQ(alerts().size(), 1u);
    sim.platform.advance(1s);
    prompt();
    EXPECT_EQ(alerts().size(), 2u);

    // A user's request, and "now", need neither.
    window.fire({WindowEvent::Kind::Unfocused});
    prompt(true);
    EXPECT_EQ(alerts().size(), 3u);
    environment.set("VELMORANT_UPDATE", "now");
    prompt();
    EXPECT_EQ(alerts().size(), 4u);
    // Only the exact lowercase "now" counts: "NOW" behaves as unset, and with the window unfocused
    // and a prompt just shown, no alert appears.
    environment.set("VELMORANT_UPDATE", "NOW");
    prompt();
    EXPECT_EQ(alerts().size(), 4u);
}

// Closing the window clears the time of the last prompt, so the next focus need not wait a day.
TEST_F(RestartPrompt, ClosingTheWindowLetsTheNextFocusPromptAtOnce) {
    SimWindow& window = focused_window();
    make_pending();
    prompt();
    ASSERT_EQ(alerts().size(), 1u);

    // Closing only the page's sheet is no close of the window.
    set_sheet_open(app, true);
    window.request_close();
    EXPECT_TRUE(sim.updates->last_prompt.copy().has_value());
    set_sheet_open(app, false);
    window.request_close();
    EXPECT_FALSE(sim.updates->last_prompt.copy().has_value());

    // The focus starts a prompt thread of its own.
    window.fire({WindowEvent::Kind::Focused});
    ASSERT_TRUE(await_alerts(2));
    ASSERT_TRUE(sim.pump_until([&] { return !sim.updates->prompting.load(); }));
}

TEST_F(RestartPrompt, FocusWithNothingPendingStartsNoPrompt) {
    SimWindow& window = focused_window();
    window.fire({WindowEvent::Kind::Focused});
    sim.platform.run_until_idle();
    prompt(true);
    EXPECT_THAT(alerts(), IsEmpty());
}

TEST_F(RestartPrompt, OnlyOneShowsAtATime) {
    focused_window();
    make_pending();
    // The first prompt sets the prompting flag while its alert is up; awaiting it ensures the
    // other two calls start only after that.
    in_background([this] { prompt_install(app, true); });
    ASSERT_TRUE(await([&] { return sim.updates->prompting.load(); }));
    // Neither another prompt nor a user's check shows anything more.
    std::thread second([this] { prompt_install(app, true); });
    std::thread check([this] { check_for_update(app, true); });
    second.join();
    check.join();
    ASSERT_TRUE(await_background());
    EXPECT_EQ(alerts().size(), 1u);
    EXPECT_FALSE(sim.updates->prompting.load());
    // A zero count means the user's check never reached the releases fake while the prompt was
    // showing.
    EXPECT_EQ(releases.asked().checks, 0);
}

// Choosing "Restart Now" installs over the bundle that bundled_program lives in, drops the pending
// update and its downloaded file, then ends the platform loop.
TEST_F(RestartPrompt, RestartNowInstallsOverTheBundleAndRestarts) {
    make_pending();
    answer_alerts(AlertAnswer::chosen(0));
    prompt(true);
    EXPECT_FALSE(pending());
    EXPECT_THAT(releases.asked().installs, ElementsAre(std::filesystem::path("/opt/Velmorant.app")));
    EXPECT_EQ(releases.asked().install_details.at(0).archive, "archive");
    EXPECT_EQ(download_files(), 0u);  // the downloaded file goes with the update
    sim.platform.run_until_idle();
    EXPECT_TRUE(sim.platform.ended());
    EXPECT_THAT(logged(1), ElementsAre("Velmorant 0.1.24 is in place"));
}

TEST_F(RestartPrompt, QuittingStopsAnInstallInProgressAndWaitsForIt) {
    // The install is held until stopped and then fails with "stopped", so the exit path has a
    // running install to interrupt.
    testing::FakeReleases::Script script;
    script.installed = std::unexpected(UpdaterError{UpdaterError::Kind::Other, "stopped"});
    releases.script(script);
    releases.hold_installs();
    make_pending();
    answer_alerts(AlertAnswer::chosen(0));
    in_background([this] { prompt_install(app, true); });
    ASSERT_TRUE(sim.pump_until([&] { return releases.asked().installs.size() == 1; }));
    // The exit path returns only once the install has.
    stop_update_work(app);
    ASSERT_EQ(releases.asked().install_details.size(), 1u);
    // The stop request reached the running install before stop_update_work returned.
    EXPECT_TRUE(releases.asked().install_details[0].stop_requested);
    ASSERT_TRUE(await_background());
    EXPECT_EQ(download_files(), 0u);

    // Nothing installs once the exit path has run.
    make_pending();
    // After the exit path has run, a fresh pending update answered with "Restart Now" starts no
    // second install.
    prompt(true);
    EXPECT_EQ(releases.asked().installs.size(), 1u);
    // The captured output is read on a thread of its own and may lag.
    EXPECT_TRUE(err.await("Velmorant 0.1.24 could not be put in place: the install was stopped as Velmorant quits\n"))
        << err.text();
}

// A failed install shows a second alert after the prompt and keeps the app running, yet it still
// drops the pending update and its file.
TEST_F(RestartPrompt, AFailedInstallationSaysSoAndDropsTheUpdate) {
    testing::FakeReleases::Script script;
    script.installed = std::unexpected(UpdaterError{UpdaterError::Kind::Other, "no room left"});
    releases.script(script);
    make_pending();
    answer_alerts(AlertAnswer::chosen(0));
    prompt(true);
    EXPECT_FALSE(pending());
    EXPECT_FALSE(sim.platform.ended());
    std::vector<AlertSpec> shown = alerts();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].title, "Velmorant could not update itself");
    EXPECT_EQ(shown[1].message,
              "Version 0.1.24 could not be put in place, so this one stays as it is. (no room left)\n\nIf this keeps "
              "happening: quit Velmorant, move it to the Applications folder and open it from there.");
    EXPECT_THAT(shown[1].buttons, ElementsAre("OK"));
    EXPECT_THAT(logged(1), ElementsAre("Velmorant 0.1.24 could not be put in place: no room left"));
    EXPECT_EQ(download_files(), 0u);
}

// A DiskFull failure replaces the advice to move the app with advice to free space.
TEST_F(RestartPrompt, AFullDiskSaysSoWithoutAdviceToMove) {
    testing::FakeReleases::Script script;
    script.installed =
        std::unexpected(UpdaterError{UpdaterError::Kind::DiskFull, "the disk is full (while unpacking x)"});
    releases.script(script);
    make_pending();
    answer_alerts(AlertAnswer::chosen(0));
    prompt(true);
    std::vector<AlertSpec> shown = alerts();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].message,
              "Version 0.1.24 could not be put in place, so this one stays as it is. (the disk is full (while "
              "unpacking x))\n\nFree some space on the disk, then choose Check for Updates… again.");
}

// With "now", the prompt carries a 2-second timeout; only its running out counts as "Restart Now",
// and closing the alert keeps the update pending.
TEST_F(RestartPrompt, NowAnswersRestartAfterTwoSecondsButAClosedPromptWaits) {
    environment.set("VELMORANT_UPDATE", "now");
    make_pending();
    answer_alerts(AlertAnswer::closed());
    prompt();
    ASSERT_EQ(alerts().size(), 1u);
    ASSERT_TRUE(alerts()[0].timeout);
    EXPECT_EQ(*alerts()[0].timeout, Duration(2s));
    EXPECT_TRUE(pending());
    EXPECT_THAT(releases.asked().installs, IsEmpty());

    answer_alerts(AlertAnswer::timed_out());
    prompt();
    EXPECT_FALSE(pending());
    EXPECT_EQ(releases.asked().installs.size(), 1u);
}

// A choice within range stands; an out-of-range choice, a closed alert or a failed post gives the
// last button; a timeout gives the timeout's button when it is in range and the last button
// otherwise (5 of two buttons gives 1).
TEST_F(RestartPrompt, AskUserAnswersTheLastButtonWhenNothingWasChosen) {
    struct Case {
        std::vector<std::string> buttons;
        std::optional<AlertAnswer> answer;  // none: posting fails
        std::optional<AlertTimeout> timeout;
        size_t index;
    };
    const std::vector<std::string> two{"Restart Now", "Later"};
    const Case cases[] = {
        {two, AlertAnswer::chosen(0), std::nullopt, 0},
        {two, AlertAnswer::chosen(7), std::nullopt, 1},
        {two, AlertAnswer::closed(), AlertTimeout{2s, 0}, 1},
        {two, AlertAnswer::timed_out(), AlertTimeout{2s, 0}, 0},
        {two, AlertAnswer::timed_out(), AlertTimeout{2s, 5}, 1},
        {two, AlertAnswer::timed_out(), std::nullopt, 1},
        {{"OK"}, AlertAnswer::chosen(3), std::nullopt, 0},
        {two, std::nullopt, std::nullopt, 1},
    };
    for (const Case& c : cases) {
        sim.platform.fail_posts(!c.answer);
        if (c.answer) answer_alerts(*c.answer);
        // 99 matches no expected index, so a value that was never written would fail the check.
        std::atomic<size_t> index{99};
        in_background([&] { index = ask_user(app, "Title", "Message", c.buttons, c.timeout); });
        ASSERT_TRUE(await_background());
        EXPECT_EQ(index.load(), c.index);
    }
    sim.platform.fail_posts(false);
}

}  // namespace
}  // namespace velmorant
