/*
 * Tests open_notification_settings against fake settings programs. Each case empties a private
 * folder that is the only PATH entry, writes shell scripts there named after real settings
 * programs, sets XDG_CURRENT_DESKTOP, calls the function, and reads back which script ran and with
 * what arguments. The scripts write a .part file and rename it, so a record that exists is
 * complete. Other tests take the script's process id from the record and wait for its /proc entry
 * to vanish, or check that no program, or one that cannot start, leaves no record.
 */
#include "app/notification_settings.hpp"
#include "../support/sim_app.hpp"
#include "process_fixture.hpp"
#include "scoped_environment.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace velmorant {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Fake settings programs in a folder of their own, the only one on PATH.
// Each writes its name, its arguments and its process id to a record file.
class SettingsPrograms : public ::testing::Test {
protected:
    SettingsPrograms() { environment.set("PATH", folder.path()); }

    void install(const std::string& name, const std::string& interpreter = "/bin/sh") const {
        fs::path program = fs::path(folder.path()) / name;
        // The record line is the name, all arguments and the shell's own process id; with no
        // arguments $* leaves two spaces, e.g. "xfce4-notifyd-config  1234".
        std::ofstream(program) << "#!" << interpreter << "\n"
                               << "echo \"" << name << " $* $$\" > " << record() << ".part\n"
                               << "/bin/mv " << record() << ".part " << record() << "\n";
        // Adds owner read, write and execute so the script can be run.
        fs::permissions(program, fs::perms::owner_all, fs::perm_options::add);
    }

    std::string record() const { return (fs::path(folder.path()) / "record").string(); }

    // The record's text once the program has written it.
    std::optional<std::string> started_within(std::chrono::milliseconds timeout) const {
        // Polls every 10 ms for the record and returns its first line, or empty once the deadline
        // has passed.
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!fs::exists(record())) {
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            std::this_thread::sleep_for(10ms);
        }
        std::ifstream file(record());
        std::string line;
        std::getline(file, line);
        return line;
    }

    testing::TempFolder folder;
    testing::ScopedEnvironment environment;
    testing::SimApp sim;  // its workers reap the programs
};

TEST_F(SettingsPrograms, TheRunningDesktopsProgramIsPreferredThenAnyThatIsThere) {
    struct Case {
        std::string desktop;
        std::vector<std::string> installed;
        std::string started;
    } cases[] = {
        {"GNOME", {"gnome-control-center", "kcmshell5"}, "gnome-control-center notifications"},
        {"ubuntu:GNOME", {"gnome-control-center"}, "gnome-control-center notifications"},
        {"KDE", {"gnome-control-center", "kcmshell5"}, "kcmshell5 kcm_notifications"},
        {"KDE", {"kcmshell5", "kcmshell6"}, "kcmshell6 kcm_notifications"},
        {"XFCE", {"gnome-control-center", "xfce4-notifyd-config"}, "xfce4-notifyd-config"},
        {"X-Generic", {"xfce4-notifyd-config", "kcmshell5"}, "kcmshell5 kcm_notifications"},
    };
    for (const Case& c : cases) {
        // Also deletes the previous case's record, so started_within waits for this case's
        // program.
        for (const auto& entry : fs::directory_iterator(folder.path())) fs::remove(entry.path());
        environment.set("XDG_CURRENT_DESKTOP", c.desktop);
        for (const std::string& name : c.installed) install(name);

        open_notification_settings(sim.handle());
        auto started = started_within(10s);
        ASSERT_TRUE(started) << c.desktop;
        // The trailing space makes the arguments match exactly, not just as a prefix of a longer
        // argument.
        EXPECT_TRUE(started->starts_with(c.started + " ")) << c.desktop << ": " << *started;
    }
}

TEST_F(SettingsPrograms, TheStartedProgramIsReaped) {
    environment.set("XDG_CURRENT_DESKTOP", "GNOME");
    install("gnome-control-center");
    open_notification_settings(sim.handle());
    auto started = started_within(10s);
    ASSERT_TRUE(started);
    // The process id is the text after the last space.
    std::string pid = started->substr(started->rfind(' ') + 1);
    // A zombie keeps its /proc entry until someone waits for it.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (fs::exists("/proc/" + pid) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(fs::exists("/proc/" + pid));
}

// First call: nothing installed. Second call: a script whose interpreter does not exist, so it can
// never start. Both calls must return without a record appearing.
TEST_F(SettingsPrograms, AProgramThatCannotStartOrNoProgramIsNoFailure) {
    environment.set("XDG_CURRENT_DESKTOP", "GNOME");
    open_notification_settings(sim.handle());
    install("gnome-control-center", "/nonexistent/interpreter");
    open_notification_settings(sim.handle());
    EXPECT_FALSE(fs::exists(record()));
}

}  // namespace
}  // namespace velmorant
