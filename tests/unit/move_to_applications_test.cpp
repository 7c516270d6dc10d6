/*
 * Tests the offer to move a running bundle into an Applications folder, together with the helpers
 * it relies on: dotted-version comparison, the list of application folders, and the shell command
 * that relaunches a copy. The fixture builds a complete bundle in a downloads folder whose name
 * holds spaces, quotes and $(x), runs from that bundle, and answers alerts with the first button.
 * Its offer helper runs offer_move_to_applications in the background and waits for it. Each test
 * then checks the alerts shown, what was copied where, the relaunch commands recorded and whether
 * the app asked to end.
 */
#include "../integration/scoped_environment.hpp"
#include "../support/temp_folder.hpp"
#include "../support/update_fixture.hpp"

#include "update/dotted_version.hpp"
#include "update/system_programs.hpp"

#include <fmt/format.h>
#include <fstream>
#include <gmock/gmock.h>
#include <unistd.h>

namespace velmorant {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr const char* move_title = "Move Velmorant to Applications?";
constexpr const char* move_message =
    "This copy runs from a folder it may not change, where it cannot update itself. Velmorant can move itself to "
    "the Applications folder and open from there. Your mail and projects stay as they are.";
constexpr const char* release_message =
    "This copy runs from a folder it may not change, so it cannot update itself. Velmorant can move itself to the "
    "Applications folder and open from there. Your mail and projects stay as they are.";
constexpr const char* could_not_move = "Velmorant could not move itself";

void write_file(const fs::path& path, const std::string& text) {
    // Parent folders are made first; binary mode stores the text byte for byte.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    // Reads the whole file; a file that is missing yields an empty string, because the stream
    // fails at once.
    return std::string(std::istreambuf_iterator<char>(file), {});
}

std::string plist(const std::string& version) {
    // The version sits inside its string element with spaces around it, yet a copy made with
    // running_version() still counts as new enough in the test that opens it.
    return fmt::format(
        "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<dict>\n  <key>CFBundleName</key>\n"
        "  <string>Velmorant</string>\n  <key>CFBundleShortVersionString</key>\n"
        "  <string> {} </string>\n</dict>\n</plist>\n",
        version);
}

// Writes a complete bundle that says it is `version` and holds `marker`.
void make_bundle(const fs::path& bundle, const std::string& version, const std::string& marker) {
    write_file(bundle / "Contents" / "Info.plist", plist(version));
    // The program is a shell script that prints its version when called with --version, so a copy
    // can be checked by running it.
    write_file(bundle / "Contents" / "MacOS" / "velmorant",
               fmt::format("#!/bin/sh\n[ \"$1\" = --version ] && echo \"Velmorant {}\"\n", version));
    write_file(bundle / "Contents" / "MacOS" / "velmorant-backend", "#!/bin/sh\n");
    write_file(bundle / "Contents" / "Resources" / "server.mjs", "//\n");
    // Both programs are made owner-executable; the copy test later compares these permissions with
    // the copy's.
    for (const char* program : {"velmorant", "velmorant-backend"})
        fs::permissions(bundle / "Contents" / "MacOS" / program, fs::perms::owner_all);
    write_file(bundle / "Contents" / "Resources" / "marker", marker);
    // A relative directory symlink, which the copy must keep as a link.
    fs::create_directory_symlink("../Resources", bundle / "Contents" / "MacOS" / "resources");
}

TEST(DottedVersion, ComparesPartByPartAsNumbers) {
    struct Case {
        const char* installed;
        const char* running;
        bool new_enough;
    };
    const Case cases[] = {
        {"0.1.23", "0.1.23", true},
        {"0.1.24", "0.1.23", true},
        {"0.1.9", "0.1.23", false},
        {"0.2", "0.1.23", true},
        {"0.1", "0.1.0", false},
        {"0.1.0", "0.1", true},
        {"0.1.23-beta", "0.1.23", false},
        {"0.0.1", "0.1.23-beta", true},
        {"0.1.23-beta", "0.1.23-beta", false},
        {"", "0.1.23", false},
        {"0..1", "0.0.1", false},
        {"1.", "0.1", false},
        {"+1.0", "0.1", false},
        {"-1.0", "0.1", false},
        {"18446744073709551615", "1", true},
        {"18446744073709551616", "1", false},
    };
    // An installed version counts when its numeric parts compare at least equal, part by part. A
    // shorter version loses to an extra zero part (0.1 against 0.1.0). In these cases, an
    // installed version with a suffix, an empty part, a sign or no text fails, even against
    // itself. 18446744073709551616, one past the largest uint64_t, fails while the largest itself
    // passes.
    for (const Case& c : cases)
        EXPECT_EQ(installed_new_enough(c.installed, c.running), c.new_enough) << c.installed << " / " << c.running;
}

TEST(ApplicationFolders, AreTheSystemsThenTheOneInHome) {
    testing::ScopedEnvironment environment;
    environment.set("HOME", "/home/some one");
    EXPECT_THAT(default_application_folders(), ElementsAre("/Applications", "/home/some one/Applications"));
    // An unset or empty HOME leaves only the system folder.
    environment.set("HOME", std::nullopt);
    EXPECT_THAT(default_application_folders(), ElementsAre("/Applications"));
    environment.set("HOME", "");
    EXPECT_THAT(default_application_folders(), ElementsAre("/Applications"));
}

TEST(RelaunchCommand, PassesPathsAsArgumentsOfItsOwn) {
    // The bundle path and program name go in as $1 and $2 after "sh" for $0, not into the script
    // text, so the quotes and $(c) in the path stay literal. The script polls every 0.2 seconds
    // while process 4321 is alive, then execs the program inside the bundle.
    SpawnOptions command = relaunch_command(4321, "/tmp/a \"b\" $(c)/Velmorant.app", "velmorant");
    EXPECT_EQ(command.program, "/bin/sh");
    EXPECT_THAT(command.args,
                ElementsAre("-c",
                            "exec </dev/null >/dev/null 2>&1; while kill -0 4321 2>/dev/null; do sleep 0.2; done; "
                            "exec \"$1/Contents/MacOS/$2\"",
                            "sh", "/tmp/a \"b\" $(c)/Velmorant.app", "velmorant"));
}

class MoveToApplications : public testing::UpdateFixture {
protected:
    MoveToApplications() {
        // The downloads bundle matches the running version and holds the marker "new", so it can
        // be told apart from copies already in place.
        make_bundle(downloads / "Velmorant.app", running_version(), "new");
        run_from((downloads / "Velmorant.app" / "Contents" / "MacOS" / "velmorant").native());
        // The first button is Move to Applications, so by default every offer is accepted.
        answer_alerts(AlertAnswer::chosen(0));
    }

    void offer(const std::optional<std::string>& version = std::nullopt, bool forced = false) {
        // version and forced are copied into the lambda, and ASSERT requires the background work
        // to have finished.
        in_background([this, version, forced] { offer_move_to_applications(app, version, forced); });
        ASSERT_TRUE(await_background());
    }

    // The command that hands over to `bundle`.
    SpawnOptions hand_over_to(const fs::path& bundle) { return relaunch_command(::getpid(), bundle, "velmorant"); }

    std::vector<std::vector<std::string>> relaunched() {
        std::vector<std::vector<std::string>> commands;
        // Keeps only the argument lists, so they compare with hand_over_to(...).args.
        for (const SpawnOptions& command : relaunches()) commands.push_back(command.args);
        return commands;
    }

    bool exit_requested() {
        // True once the pumped simulation reports that the platform has ended.
        return sim.pump_until([&] { return sim.platform.ended(); });
    }

    testing::TempFolder temp;
    // A name with spaces, quotes and $(x) checks that paths survive being handed to copy and
    // relaunch commands.
    fs::path downloads = temp.path() / "Down loads \"today\" $(x)";
    fs::path home_applications = temp.path() / "home" / "Applications";
};

TEST_F(MoveToApplications, IsOfferedOncePerRunUnlessForced) {
    answer_alerts(AlertAnswer::chosen(1));
    offer();
    // The second plain offer shows nothing, because move_offered is set after the first.
    offer();
    EXPECT_TRUE(sim.updates->move_offered.load());
    // Forced offers with a version show each time, titled with that version and using
    // release_message.
    offer("0.1.24", true);
    offer("0.1.24", true);
    std::vector<AlertSpec> shown = alerts();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].title, move_title);
    EXPECT_EQ(shown[0].message, move_message);
    EXPECT_THAT(shown[0].buttons, ElementsAre("Move to Applications", "Later"));
    EXPECT_FALSE(shown[0].timeout);
    EXPECT_EQ(shown[1].title, "Velmorant 0.1.24 is out");
    EXPECT_EQ(shown[1].message, release_message);
    EXPECT_EQ(shown[2].title, "Velmorant 0.1.24 is out");
}

TEST_F(MoveToApplications, DeclinedOrClosedMovesNothing) {
    move_into({home_applications});
    // Choosing Later and closing the alert both leave the folder unmade and nothing relaunched.
    for (AlertAnswer answer : {AlertAnswer::chosen(1), AlertAnswer::closed()}) {
        answer_alerts(answer);
        offer(std::nullopt, true);
    }
    EXPECT_EQ(alerts().size(), 2u);
    EXPECT_FALSE(fs::exists(home_applications));
    EXPECT_THAT(relaunches(), IsEmpty());
    EXPECT_FALSE(sim.platform.ended());
}

TEST_F(MoveToApplications, CopiesIntoTheFirstFolderThatTakesItAndHandsOver) {
    // The first folder cannot be made: a file stands where its parent would.
    write_file(temp.path() / "blocked", "");
    fs::path blocked = temp.path() / "blocked" / "Applications";
    // The empty path and the blocked folder are passed over in order until home_applications takes
    // the copy, and the blocked folder is never created.
    move_into({"", blocked, home_applications});
    offer();
    fs::path copy = home_applications / "Velmorant.app";
    EXPECT_EQ(read_file(copy / "Contents" / "Resources" / "marker"), "new");
    EXPECT_TRUE(fs::is_symlink(copy / "Contents" / "MacOS" / "resources"));
    // The copy keeps the program's permissions and the resources symlink.
    EXPECT_EQ(fs::status(copy / "Contents" / "MacOS" / "velmorant").permissions(),
              fs::status(downloads / "Velmorant.app" / "Contents" / "MacOS" / "velmorant").permissions());
    EXPECT_FALSE(fs::exists(blocked));
    EXPECT_THAT(logged(1), ElementsAre("Velmorant moved itself to " + copy.native()));
    // Exactly one relaunch, pointing at the new copy, after which the app asks to end.
    EXPECT_THAT(relaunched(), ElementsAre(hand_over_to(copy).args));
    EXPECT_TRUE(exit_requested());
    EXPECT_EQ(alerts().size(), 1u);
}

TEST_F(MoveToApplications, SetsAnOlderCopyAsideAndRemovesItOnceReplaced) {
    // Not a dotted version, so never new enough; a stale set-aside copy goes too.
    fs::path copy = home_applications / "Velmorant.app";
    // The -beta suffix keeps the installed copy from ever counting as new enough, so it is
    // replaced.
    make_bundle(copy, running_version() + "-beta", "old");
    write_file(copy / "Contents" / "Resources" / "only-in-old", "");
    write_file(home_applications / "Velmorant.app.old" / "stale", "");
    move_into({home_applications});
    offer();
    EXPECT_EQ(read_file(copy / "Contents" / "Resources" / "marker"), "new");
    // The old copy's extra file is gone, so the new bundle replaced the old one instead of merging
    // into it.
    EXPECT_FALSE(fs::exists(copy / "Contents" / "Resources" / "only-in-old"));
    EXPECT_FALSE(fs::exists(home_applications / "Velmorant.app.old"));
    EXPECT_THAT(relaunched(), ElementsAre(hand_over_to(copy).args));
    EXPECT_TRUE(exit_requested());
}

TEST_F(MoveToApplications, OpensACopyThereThatIsNewEnough) {
    fs::path copy = home_applications / "Velmorant.app";
    make_bundle(copy, running_version(), "installed");
    move_into({home_applications});
    offer();
    // The copy in place is new enough, so it is opened as it is and keeps its marker "installed".
    EXPECT_EQ(read_file(copy / "Contents" / "Resources" / "marker"), "installed");
    EXPECT_THAT(logged(1), ElementsAre("Velmorant is in " + copy.native() + " already, and opens that one"));
    EXPECT_THAT(relaunched(), ElementsAre(hand_over_to(copy).args));
    EXPECT_TRUE(exit_requested());
}

TEST_F(MoveToApplications, ACopyThereThatIsNotWholeIsReplacedNotOpened) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& copy)> break_it;
    } cases[] = {
        // What a copy in place, killed midway, used to leave.
        {"cut short",
         [](const fs::path& copy) {
             fs::remove_all(copy / "Contents" / "Resources");
             std::ofstream(copy / "Contents" / "MacOS" / "velmorant-backend", std::ios::trunc);
         }},
        {"no program", [](const fs::path& copy) { fs::remove(copy / "Contents" / "MacOS" / "velmorant"); }},
        {"a program that does not start",
         [](const fs::path& copy) {
             write_file(copy / "Contents" / "MacOS" / "velmorant",
                        "\x7f"
                        "ELF cut");
         }},
        {"a program of another version",
         [](const fs::path& copy) { write_file(copy / "Contents" / "MacOS" / "velmorant", "#!/bin/sh\necho 9\n"); }},
    };
    fs::path copy = home_applications / "Velmorant.app";
    move_into({home_applications});
    // The hand-over is tried but does not start, so this copy goes on to the next case.
    relaunch_starts(false);
    for (const Case& c : cases) {
        // Each case starts from a fresh, complete copy and then breaks it.
        fs::remove_all(copy);
        make_bundle(copy, running_version(), "installed");
        c.break_it(copy);
        // And the hidden folder of a copy killed before it took the name.
        write_file(home_applications / ".Velmorant.app.update-k1LLed" / "Velmorant.app" / "Contents" / "Info.plist",
                   plist(running_version()));
        // Counting relaunches beforehand lets each case check for exactly one more.
        size_t before = relaunches().size();
        offer(std::nullopt, true);
        EXPECT_EQ(read_file(copy / "Contents" / "Resources" / "marker"), "new") << c.what;
        ASSERT_EQ(relaunches().size(), before + 1) << c.what;
        EXPECT_EQ(relaunches().back().args, hand_over_to(copy).args) << c.what;
        std::vector<std::string> beside;
        // Only Velmorant.app remains afterwards: no .old folder and no hidden update folder.
        for (const auto& entry : fs::directory_iterator(home_applications)) beside.push_back(entry.path().filename());
        EXPECT_THAT(beside, ElementsAre("Velmorant.app")) << c.what;
    }
    // At least one case logged that the copy in place was not whole.
    EXPECT_THAT(err.lines(), ::testing::Contains(::testing::HasSubstr("but that copy is not whole")));
}

TEST_F(MoveToApplications, ACopyThatIsNotWholeNeverTakesTheName) {
    // The running bundle lacks its backend's script: its copy is refused
    // before it could become the one opened next time.
    fs::remove(downloads / "Velmorant.app" / "Contents" / "Resources" / "server.mjs");
    move_into({home_applications});
    offer();
    EXPECT_FALSE(fs::exists(home_applications / "Velmorant.app"));
    // The folder is made but left empty: there is no relaunch, and the second alert says the copy
    // is not whole.
    EXPECT_TRUE(fs::is_empty(home_applications));
    EXPECT_THAT(relaunches(), IsEmpty());
    ASSERT_EQ(alerts().size(), 2u);
    EXPECT_THAT(alerts()[1].message, ::testing::HasSubstr("the copy is not whole"));
}

TEST_F(MoveToApplications, AFolderThatCannotBeMadeKeepsItsReason) {
    write_file(temp.path() / "blocked", "");
    move_into({temp.path() / "blocked" / "Applications"});
    offer();
    std::vector<AlertSpec> shown = alerts();
    ASSERT_EQ(shown.size(), 2u);
    // The reason the folder could not be made is kept in the second alert's parentheses.
    EXPECT_EQ(shown[1].message,
              "Quit Velmorant, move it to the Applications folder and open it from there. (could "
              "not make " +
                  (temp.path() / "blocked" / "Applications").native() + ": Not a directory)");
}

TEST_F(MoveToApplications, AFailedCopyIsRolledBackAndTheLastErrorShown) {
    fs::path copy = home_applications / "Velmorant.app";
    // 0.0.0-old is not new enough, so the offer tries to replace it.
    make_bundle(copy, "0.0.0-old", "old");
    move_into({home_applications});
    // The running bundle has gone from under the program.
    fs::remove_all(downloads);
    offer();
    // The copy fails, so the old bundle is put back and no .old folder remains; the second alert
    // carries cp's error and has only an OK button.
    EXPECT_EQ(read_file(copy / "Contents" / "Resources" / "marker"), "old");
    EXPECT_FALSE(fs::exists(home_applications / "Velmorant.app.old"));
    EXPECT_THAT(relaunches(), IsEmpty());
    std::vector<AlertSpec> shown = alerts();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].title, could_not_move);
    EXPECT_THAT(shown[1].message, StartsWith("Quit Velmorant, move it to the Applications folder and open it from "
                                             "there. (/bin/cp: cannot stat '" +
                                             (downloads / "Velmorant.app").native()));
    EXPECT_THAT(shown[1].message, EndsWith("No such file or directory)"));
    EXPECT_THAT(shown[1].buttons, ElementsAre("OK"));
    EXPECT_FALSE(sim.platform.ended());
}

TEST_F(MoveToApplications, ARelaunchThatCannotStartLeavesThisCopyRunning) {
    relaunch_starts(false);
    fs::path other = temp.path() / "other \"Applications\"";
    move_into({home_applications, other});
    offer();
    // When the hand-over to the first copy does not start, the next folder is tried and handed
    // over to in turn.
    EXPECT_THAT(relaunched(), ElementsAre(hand_over_to(home_applications / "Velmorant.app").args,
                                          hand_over_to(other / "Velmorant.app").args));
    // Both copies stay; the alert has no copy error to tell.
    EXPECT_EQ(read_file(other / "Velmorant.app" / "Contents" / "Resources" / "marker"), "new");
    std::vector<AlertSpec> shown = alerts();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].title, could_not_move);
    EXPECT_EQ(shown[1].message, "Quit Velmorant, move it to the Applications folder and open it from there. ()");
    EXPECT_FALSE(sim.platform.ended());
}

TEST_F(MoveToApplications, ABundleWithoutANameEndsTheOfferQuietly) {
    // With no bundle folder above Contents, there is no bundle name: after the first alert nothing
    // is copied and no second alert follows.
    run_from("/Contents/MacOS/velmorant");
    move_into({home_applications});
    offer();
    EXPECT_EQ(alerts().size(), 1u);
    EXPECT_FALSE(fs::exists(home_applications));
}

TEST_F(MoveToApplications, TheScheduleOffersOnceAndACheckOffersWithTheRelease) {
    answer_alerts(AlertAnswer::chosen(1));
    // Runs from testing::bundled_program with /opt made unwritable, while the scripted releases
    // report 0.1.24.
    run_from(testing::bundled_program);
    unwritable("/opt");
    testing::FakeReleases::Script newer;
    newer.found = testing::release("0.1.24");
    releases.script(newer);
    in_background([this] { update_schedule_thread(app); });
    ManualClock& clock = sim.platform.manual_clock();
    // Waits until the schedule thread sleeps, then advances the clock five seconds to wake it.
    ASSERT_TRUE(sim.pump_until([&] { return clock.sleepers() == 1; }));
    clock.advance(std::chrono::seconds(5));
    // The offer, then the check, which finds the offer made already.
    ASSERT_TRUE(sim.pump_until([&] { return clock.sleeps_begun() == 2 && clock.sleepers() == 1; }));
    EXPECT_EQ(releases.asked().checks, 1);
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(alerts()[0].title, move_title);

    // A user who asks is offered the move every time.
    for (int asked = 0; asked < 2; ++asked) {
        in_background([this] { check_for_update(app, true); });
        // Each check has finished once only one background task, the schedule thread, is still
        // running.
        ASSERT_TRUE(sim.pump_until([&] { return background_running() == 1; }));
    }
    std::vector<AlertSpec> shown = alerts();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[1].title, "Velmorant 0.1.24 is out");
    EXPECT_EQ(shown[2].message, release_message);
    // The log says the release is out but this copy cannot be replaced where it is.
    EXPECT_THAT(err.lines(),
                ::testing::Contains("Velmorant 0.1.24 is out, and this copy cannot be replaced where it is"));
    // Stops the schedule thread, which is still running in the background.
    stop_update_work(app);
}

}  // namespace
}  // namespace velmorant
