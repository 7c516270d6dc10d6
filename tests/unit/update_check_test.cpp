/*
 * Tests the update check and its schedule on UpdateFixture's simulated app and FakeReleases. It
 * covers where the running copy lives and whether it may be replaced, the text users see for each
 * error, what an automatic or a user's check logs and shows, how a newer release is fetched and
 * kept pending, and when the background schedule checks. The fixture answers every alert with
 * button 0 unless a test says otherwise. check runs check_for_update on a background thread, which
 * the tests wait for with await_background or pump_until. FakeReleases scripts what the updater
 * finds and records each request, timeout and download for the assertions.
 */
#include "../integration/scoped_environment.hpp"
#include "../support/temp_folder.hpp"
#include "../support/update_fixture.hpp"

#include <fmt/format.h>
#include <fstream>
#include <gmock/gmock.h>

namespace velmorant {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::FakeReleases;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::ScopedEnvironment;

constexpr const char* cannot_look = "Velmorant could not look for a newer version";
constexpr const char* work_build =
    "This copy of Velmorant is a build that is being worked on, and those do not update themselves.";
// The {} is filled with the updater's own error text.
constexpr const char* no_answer = "The place where new versions are kept did not answer. Is this computer online? ({})";

// A script whose check finds the given release, with every other step left at the script's
// defaults.
FakeReleases::Script found(Release release) {
    FakeReleases::Script script;
    script.found = std::move(release);
    return script;
}

class UpdateCheck : public testing::UpdateFixture {
protected:
    // Button 0 is "OK" on the one-button answers, so checks that end in an answer close it at
    // once.
    UpdateCheck() { answer_alerts(AlertAnswer::chosen(0)); }

    // Only starts the check; each test waits for it with await_background or pump_until.
    void check(bool by_user) {
        in_background([this, by_user] { check_for_update(app, by_user); });
    }
};

TEST(BundleLocation, TellsWhereTheRunningCopyLives) {
    using Kind = BundleLocation::Kind;
    struct Case {
        const char* path;
        Kind kind;
        const char* bundle;
    };
    // The user may write everywhere but in these folders, wherever they lie.
    auto writable = [](const std::filesystem::path& folder) { return folder != "/opt" && folder != "/Volumes/image"; };
    // A bundle needs the exact case-sensitive names .app, Contents and MacOS above the executable,
    // with a folder above the .app. When that folder is not writable the kind is NotWritable and
    // no bundle path is given.
    const Case cases[] = {
        {"/home/me/Velmorant.app/Contents/MacOS/velmorant", Kind::Bundle, "/home/me/Velmorant.app"},
        {"/opt/Velmorant.app/Contents/MacOS/velmorant", Kind::NotWritable, ""},
        {"/Volumes/image/Velmorant.app/Contents/MacOS/velmorant", Kind::NotWritable, ""},
        {"/opt/Velmorant.App/Contents/MacOS/velmorant", Kind::NotABundle, ""},
        {"/opt/Velmorant.app/Contents/Bin/velmorant", Kind::NotABundle, ""},
        {"/opt/Velmorant.app/Content/MacOS/velmorant", Kind::NotABundle, ""},
        {"/Contents/MacOS/velmorant", Kind::NotABundle, ""},
        {"velmorant", Kind::NotABundle, ""},
        {"", Kind::NotABundle, ""},
    };
    for (const Case& c : cases) {
        BundleLocation location = bundle_location(c.path, writable);
        EXPECT_EQ(location.kind, c.kind) << c.path;
        EXPECT_EQ(location.bundle, std::filesystem::path(c.bundle)) << c.path;
    }
}

TEST(BundleLocation, AFolderIsWritableWhenTheUserMayCreateInIt) {
    testing::TempFolder temp;
    EXPECT_TRUE(folder_writable(temp.path()));
    // A folder that does not exist is not writable.
    EXPECT_FALSE(folder_writable(temp.path() / "missing"));
    // A read-only filesystem refuses even root.
    if (access("/proc/sys", F_OK) == 0 && access("/proc/sys", W_OK) != 0) {
        EXPECT_FALSE(folder_writable("/proc/sys"));
    }
}

TEST(DescribeUpdateError, GivesUsersTheirText) {
    using Kind = UpdaterError::Kind;
    std::string offline = fmt::format(no_answer, "timed out");
    // NoEndpoints gets its own sentence; the three network kinds share no_answer with the
    // updater's text in brackets; Other passes the updater's text through unchanged.
    EXPECT_EQ(describe_update_error({Kind::NoEndpoints, "Updater does not have any endpoints set."}),
              "This copy of Velmorant was not given an address to look at.");
    for (Kind kind : {Kind::ReleaseManifest, Kind::Http, Kind::DownloadRequest})
        EXPECT_EQ(describe_update_error({kind, "timed out"}), offline);
    EXPECT_EQ(describe_update_error({Kind::Other, "signature does not match"}), "signature does not match");
}

TEST_F(UpdateCheck, NothingNewerIsLoggedAndAnsweredOnlyToAUser) {
    // An automatic check that finds nothing shows no alert; the user's check that follows shows
    // one.
    check(false);
    ASSERT_TRUE(await_background());
    EXPECT_THAT(alerts(), IsEmpty());
    check(true);
    ASSERT_TRUE(await_background());
    std::vector<AlertSpec> shown = alerts();
    ASSERT_EQ(shown.size(), 1u);
    const AlertSpec& alert = shown[0];
    EXPECT_EQ(alert.title, "Velmorant is up to date");
    EXPECT_EQ(alert.message, fmt::format("You have the newest version, {}.", running_version()));
    EXPECT_THAT(alert.buttons, ElementsAre("OK"));
    EXPECT_FALSE(alert.timeout);
    FakeReleases::Asked asked = releases.asked();
    // Each of the two checks asked with a 30-second request timeout, and neither downloaded
    // anything.
    EXPECT_THAT(asked.request_timeouts, ElementsAre(30s, 30s));
    EXPECT_EQ(asked.checks, 2);
    EXPECT_THAT(asked.download_timeouts, IsEmpty());
    // Each check logs the same two lines, whoever asked.
    EXPECT_THAT(logged(4), ElementsAre("Velmorant looks for a newer version",
                                       fmt::format("Velmorant {} is the newest version", running_version()),
                                       "Velmorant looks for a newer version",
                                       fmt::format("Velmorant {} is the newest version", running_version())));
    // Both flags are back to false once the checks have ended.
    EXPECT_FALSE(sim.updates->checking.load());
    EXPECT_FALSE(sim.updates->user_asked.load());
}

TEST_F(UpdateCheck, FailuresAreLoggedAndShownToAUserWhoAsked) {
    using Kind = UpdaterError::Kind;
    struct Case {
        const char* program;
        FakeReleases::Script script;
        std::string text;
    };
    FakeReleases::Script no_endpoints;
    no_endpoints.build_error = UpdaterError{Kind::NoEndpoints, "Updater does not have any endpoints set."};
    FakeReleases::Script offline;
    offline.found = std::unexpected(UpdaterError{Kind::Http, "Could not connect to server"});
    FakeReleases::Script bad_signature;
    bad_signature.found = testing::release("0.1.24");
    bad_signature.archive = std::unexpected(UpdaterError{Kind::Other, "bad signature"});
    // This computer's failures are not the network's.
    FakeReleases::Script cannot_write = bad_signature;
    cannot_write.archive =
        std::unexpected(UpdaterError{Kind::Local, "could not write the update to disk: Read-only file system"});
    FakeReleases::Script disk_full = bad_signature;
    disk_full.archive = std::unexpected(UpdaterError{Kind::DiskFull, "the disk is full"});
    // The loose program fails before the updater is asked; the other cases run from a bundle and
    // fail at build, check or fetch.
    std::vector<Case> cases{
        {testing::loose_program, {}, work_build},
        {testing::bundled_program, no_endpoints, "This copy of Velmorant was not given an address to look at."},
        {testing::bundled_program, offline, fmt::format(no_answer, "Could not connect to server")},
        {testing::bundled_program, bad_signature, "bad signature"},
        {testing::bundled_program, cannot_write, "could not write the update to disk: Read-only file system"},
        {testing::bundled_program, disk_full,
         "The disk is full, so the new version could not be fetched. Free some space and try again. (the disk is "
         "full)"},
    };
    for (Case& c : cases) {
        run_from(c.program);
        releases.script(c.script);
        size_t before = alerts().size();
        check(false);
        ASSERT_TRUE(await_background());
        // The automatic check adds no alert, even though it fails too.
        EXPECT_EQ(alerts().size(), before) << c.text;
        check(true);
        ASSERT_TRUE(await_background());
        ASSERT_EQ(alerts().size(), before + 1) << c.text;
        EXPECT_EQ(alerts().back().title, cannot_look);
        EXPECT_EQ(alerts().back().message, c.text);
        EXPECT_THAT(alerts().back().buttons, ElementsAre("OK"));
        EXPECT_TRUE(err.await(fmt::format("{}: {}\n", cannot_look, c.text))) << c.text;
        // A failure leaves no pending update.
        EXPECT_FALSE(pending()) << c.text;
    }
    // A copy outside a bundle never asks the updater.
    EXPECT_EQ(releases.asked().request_timeouts.size(), 10u);
}

TEST_F(UpdateCheck, ANewerReleaseIsFetchedKeptAndOfferedForARestart) {
    releases.script(found(testing::release("0.1.24", "Faster.")));
    answer_alerts(AlertAnswer::chosen(1));
    check(true);  // the user is answered with the prompt, focus or not
    ASSERT_TRUE(await_background());
    // The fetch was given a 30-minute (1800 s) timeout and made for the bundle at
    // /opt/Velmorant.app.
    EXPECT_THAT(releases.asked().download_timeouts, ElementsAre(1800s));
    ASSERT_TRUE(pending());
    EXPECT_THAT(releases.asked().download_bundles, ElementsAre(std::filesystem::path("/opt/Velmorant.app")));
    // The kept archive holds an open file descriptor while the update waits.
    EXPECT_TRUE(sim.updates->pending.with_lock([](auto& p) { return p->archive->fd() >= 0; }));
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(alerts()[0].title, "Velmorant 0.1.24 is ready");
    EXPECT_THAT(logged(3), ElementsAre("Velmorant looks for a newer version", "Velmorant fetches version 0.1.24",
                                       "Velmorant 0.1.24 is fetched and checked"));

    // While it waits, a check asks nobody and offers it again at once.
    check(true);
    ASSERT_TRUE(await_background());
    // The count stays at 1 because the second check reused the pending update.
    EXPECT_EQ(releases.asked().checks, 1);
    EXPECT_EQ(alerts().size(), 2u);
    EXPECT_EQ(alerts()[1].title, "Velmorant 0.1.24 is ready");
}

TEST_F(UpdateCheck, AnAutomaticCheckOffersTheRestartOnlyToAFocusedWindow) {
    releases.script(found(testing::release("0.1.24")));
    // No window exists here, so the automatic check keeps the update pending and shows nothing.
    check(false);
    ASSERT_TRUE(await_background());
    EXPECT_TRUE(pending());
    EXPECT_THAT(alerts(), IsEmpty());
}

TEST_F(UpdateCheck, ACopyThatCannotBeReplacedFetchesNothingAndOffersTheMove) {
    releases.script(found(testing::release("0.1.24")));
    answer_alerts(AlertAnswer::chosen(1));  // "Later"
    // On a filesystem without the exchange, and in a root-owned folder the
    // user may not write (one test answers for both).
    run_from(testing::unswappable_program);
    unwritable("/mnt/share");
    check(true);
    ASSERT_TRUE(await_background());
    run_from(testing::bundled_program);
    unwritable("/opt");
    check(true);
    ASSERT_TRUE(await_background());
    // Neither copy downloaded anything; each check logged and showed an "is out" alert instead of
    // a restart prompt.
    EXPECT_THAT(releases.asked().download_timeouts, IsEmpty());
    EXPECT_FALSE(pending());
    std::vector<std::string> lines = logged(4);
    EXPECT_THAT(lines, ElementsAre("Velmorant looks for a newer version",
                                   "Velmorant 0.1.24 is out, and this copy cannot be replaced where it is",
                                   "Velmorant looks for a newer version",
                                   "Velmorant 0.1.24 is out, and this copy cannot be replaced where it is"));
    std::vector<AlertSpec> shown = alerts();
    ASSERT_EQ(shown.size(), 2u);
    for (const AlertSpec& alert : shown) EXPECT_EQ(alert.title, "Velmorant 0.1.24 is out");
}

TEST_F(UpdateCheck, AUserWhoAsksDuringARunningCheckIsAnsweredOnceByIt) {
    // Holding checks keeps the automatic check running while the user asks twice.
    releases.hold_checks();
    check(false);
    ASSERT_TRUE(sim.pump_until([&] { return releases.asked().checks == 1; }));
    check(true);
    check(true);
    // Both requests are answered at once that a check runs, which will say
    // what it finds.
    ASSERT_TRUE(sim.pump_until([&] { return background_running() == 1; }));
    // user_asked stays set, so the running check answers the user when it ends.
    EXPECT_TRUE(sim.updates->user_asked.load());
    // Only the held check made a request; the two user requests started none.
    EXPECT_EQ(releases.asked().request_timeouts.size(), 1u);
    ASSERT_EQ(alerts().size(), 2u);
    for (const AlertSpec& alert : alerts()) {
        EXPECT_EQ(alert.title, "Velmorant is looking for a newer version");
        EXPECT_EQ(alert.message, "It is looking already and will say what it finds.");
    }
    releases.open_checks();
    ASSERT_TRUE(await_background());
    EXPECT_EQ(releases.asked().checks, 1);
    ASSERT_EQ(alerts().size(), 3u);
    EXPECT_EQ(alerts()[2].title, "Velmorant is up to date");
    EXPECT_FALSE(sim.updates->user_asked.load());

    // The request was consumed: the next automatic check answers nobody.
    check(false);
    ASSERT_TRUE(await_background());
    EXPECT_EQ(alerts().size(), 3u);
}

TEST_F(UpdateCheck, NoCheckStartsAfterAQuitOrAHandOver) {
    // A hand-over to another copy ends this one's updates, as a quit does.
    EXPECT_TRUE(relaunch_from(app, "/home/someone/Applications/Velmorant.app"));
    check(true);
    check(false);
    ASSERT_TRUE(await_background());
    EXPECT_THAT(releases.asked().request_timeouts, IsEmpty());
    EXPECT_THAT(alerts(), IsEmpty());
}

TEST_F(UpdateCheck, ANewCheckMayRunWhileThePreviousAnswerIsOnScreen) {
    check(true);
    // Its answer waits for the main thread, which nobody plays yet.
    ASSERT_TRUE(await([&] { return releases.asked().checks == 1 && !sim.updates->checking.load(); }));
    check(true);
    ASSERT_TRUE(await([&] { return releases.asked().checks == 2; }));
    EXPECT_THAT(alerts(), IsEmpty());
    ASSERT_TRUE(await_background());
    // Both answers appear once await_background has returned.
    EXPECT_EQ(alerts().size(), 2u);
}

// With updates turned off, starting the schedule still clears a staging folder and a partial
// download left beside the bundle, but keeps a folder that a live StagingFolder holds.
TEST_F(UpdateCheck, AStartClearsWhatAnInterruptedInstallLeftScheduleOrNot) {
    ScopedEnvironment environment;
    environment.set("VELMORANT_UPDATE", "off");
    testing::TempFolder folder;
    std::filesystem::path bundle = folder.path() / "Velmorant.app";
    std::filesystem::create_directories(bundle / "Contents" / "MacOS");
    std::filesystem::create_directories(folder.path() / ".Velmorant.app.update-x1Y2z3" / "Velmorant.app");
    std::ofstream(folder.path() / ".Velmorant.app.download-a1B2c3") << "partial";
    // Another copy of the same bundle runs an install: its folder stays.
    auto held = StagingFolder::create(bundle);
    ASSERT_TRUE(held);
    run_from((bundle / "Contents" / "MacOS" / "velmorant").string());
    start_update_schedule(app);
    // Only the bundle and the held staging folder should remain.
    auto bundle_and_held = [&] {
        auto entries = std::filesystem::directory_iterator(folder.path());
        return std::distance(begin(entries), end(entries)) == 2;
    };
    // The cleanup runs in the background, so the test polls until only those two remain.
    EXPECT_TRUE(await(bundle_and_held));
    EXPECT_TRUE(std::filesystem::exists(bundle));
    EXPECT_TRUE(std::filesystem::exists(held->path()));
}

TEST(UpdateSchedule, RunsOnlyFromABundleAndNotWhenTurnedOff) {
    struct Case {
        const char* program;
        std::optional<std::string> setting;
        bool wanted;
    };
    // Only exactly "off" turns the schedule off; other casing, a trailing space or "now" leave it
    // on. A loose program never schedules, while one on a filesystem without the exchange still
    // does.
    const Case cases[] = {
        {testing::bundled_program, std::nullopt, true}, {testing::bundled_program, "off", false},
        {testing::bundled_program, "OFF", true},        {testing::bundled_program, "off ", true},
        {testing::bundled_program, "now", true},        {testing::unswappable_program, std::nullopt, true},
        {testing::loose_program, std::nullopt, false},
    };
    testing::SimApp sim;
    for (const Case& c : cases) {
        ScopedEnvironment environment;
        environment.set("VELMORANT_UPDATE", c.setting);
        // One SimApp serves every case, and only the executable path it reports changes between
        // them.
        sim.update_environment->executable_path = [&] { return std::string(c.program); };
        EXPECT_EQ(update_schedule_wanted(sim.handle()), c.wanted) << c.program << " " << c.setting.value_or("unset");
    }
}

class UpdateScheduleTimes : public UpdateCheck {
protected:
    // The schedule sleeps on this manual clock, so the test moves time by hand.
    ManualClock& clock = sim.platform.manual_clock();

    // Waits until the schedule sleeps for the `sleeps`-th time.
    bool await_sleep(uint64_t sleeps) {
        // Counting the sleeps begun tells a new sleep from one already seen; requiring one sleeper
        // means the schedule is actually blocked in it.
        return sim.pump_until([&] { return clock.sleeps_begun() == sleeps && clock.sleepers() == 1; });
    }
    int checks() { return releases.asked().checks; }
};

TEST_F(UpdateScheduleTimes, ChecksAfterFiveSecondsThenSixHoursAfterEachCheckEnds) {
    in_background([this] { update_schedule_thread(app); });
    // The first sleep lasts 5 s before the first check; 4999 ms leaves it asleep, and the last 1
    // ms wakes it.
    ASSERT_TRUE(await_sleep(1));
    clock.advance(4999ms);
    sim.platform.run_until_idle();
    EXPECT_EQ(checks(), 0);
    releases.hold_checks();
    clock.advance(1ms);
    ASSERT_TRUE(sim.pump_until([&] { return checks() == 1; }));

    // The pause begins only when the check has returned.
    clock.advance(30000s);
    // The 30000 s that pass while the check is held do not count toward the pause.
    releases.open_checks();
    ASSERT_TRUE(await_sleep(2));
    // Six hours is 21600 s, so after 21599 s no second check has run; one more second brings it.
    clock.advance(21599s);
    sim.platform.run_until_idle();
    EXPECT_EQ(checks(), 1);
    clock.advance(1s);
    ASSERT_TRUE(await_sleep(3));
    EXPECT_EQ(checks(), 2);

    // The exit path ends the wait at once, without the clock moving on.
    stop_update_work(app);
    // The schedule thread returns after stop_update_work, and no further check runs.
    ASSERT_TRUE(await_background());
    EXPECT_EQ(checks(), 2);
}

}  // namespace
}  // namespace velmorant
