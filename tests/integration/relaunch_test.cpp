/*
 * Tests the relaunch and bundle-copy helpers against real processes and folders. The first test
 * builds a fake bundle whose program is a shell script that writes a "started" file beside itself,
 * starts the relaunch command detached while it waits on a sleeping process, and checks that
 * nothing starts until that process is killed and reaped. The second copies a bundle between paths
 * full of quotes, spaces and shell syntax, reads its version back, and checks the error text of a
 * copy whose source is missing.
 */
#include "update/system_programs.hpp"

#include "../support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

namespace velmorant {
namespace {

namespace fs = std::filesystem;

// Polls every 10 ms for up to 20 seconds: true as soon as the path exists, false once the deadline
// passes.
bool await_file(const fs::path& path) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST(Relaunch, StartsTheOtherCopyOnceTheWaitedForProcessHasGone) {
    testing::TempFolder temp;
    // Quotes, `$(x)` and backticks in the folder name make the test fail if the relaunch command
    // lets a shell split or expand the path.
    fs::path bundle = temp.path() / "it's \"here\" $(x) `y`" / "Velmorant.app";
    fs::path program = bundle / "Contents" / "MacOS" / "velmorant";
    fs::create_directories(program.parent_path());
    // The script finds its own folder through `$0`, so the file appears where the relaunched
    // program ran.
    std::ofstream(program) << "#!/bin/sh\necho started > \"$(dirname \"$0\")/started\"\n";
    fs::permissions(program, fs::perms::owner_all);
    fs::path started = program.parent_path() / "started";

    auto waited_for =
        spawn_process({.program = "/bin/sleep", .args = {"60"}, .pipe_stdout = false, .pipe_stderr = false});
    ASSERT_TRUE(waited_for);
    ASSERT_TRUE(start_detached(relaunch_command(waited_for->pid, bundle, "velmorant")));
    // Still waiting while that process lives.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(fs::exists(started));
    // Killing and then reaping the process makes sure its pid is gone before the test waits for
    // the relaunch.
    ASSERT_TRUE(waited_for->signal(SIGKILL));
    ASSERT_TRUE(waited_for->wait());
    EXPECT_TRUE(await_file(started));
}

TEST(Relaunch, ACopyKeepsPathsWithSpacesAndQuotes) {
    testing::TempFolder temp;
    fs::path from = temp.path() / "from \"a\" 'b'" / "Velmorant.app";
    fs::create_directories(from / "Contents");
    std::ofstream(from / "Contents" / "Info.plist") << "<key>CFBundleShortVersionString</key><string>1.2.3</string>";
    fs::path to = temp.path() / "to $(HOME) \"c\"" / "Velmorant.app";
    fs::create_directories(to.parent_path());
    ASSERT_TRUE(copy_bundle(from, to));
    EXPECT_EQ(installed_bundle_version(to), "1.2.3");
    // A missing source must fail, with the system's error text in its message.
    auto failed = copy_bundle(temp.path() / "missing", to.parent_path() / "x");
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("No such file or directory"), std::string::npos) << failed.error();
}

}  // namespace
}  // namespace velmorant
