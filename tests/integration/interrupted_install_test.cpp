// An install ended by SIGKILL at each point of its work, then the clean-up
// a start runs: the bundle is whole and nothing is left beside it.

#include "base/file_text.hpp"
#include "updater/bundle_install.hpp"

#include "../support/release_server.hpp"
#include "../support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace velmorant {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> beside(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class InterruptedInstall : public ::testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(bundle);
        fs::create_directories(bundle / "Contents" / "MacOS");
        std::ofstream(bundle / "Contents" / "MacOS" / "velmorant") << "old";
        fs::permissions(bundle / "Contents" / "MacOS" / "velmorant", fs::perms::owner_all);
        std::ofstream(bundle / "Contents" / "Info.plist") << "old";
        // A download that an earlier run left unfinished.
        std::ofstream(folder.path() / ".Velmorant.app.download-AbC123") << "partial";
    }

    ChildProcess start_install(const fs::path& archive, const std::string& swap, const std::string& die_after) {
        auto child = spawn_process({.program = std::string(VELMORANT_PROGRAMS_DIR) + "/install_bundle",
                                    .args = {archive.string(), bundle.string(), swap, die_after},
                                    .pipe_stdin = false,
                                    .pipe_stdout = false,
                                    .pipe_stderr = false});
        if (!child) throw std::runtime_error(child.error());
        return std::move(*child);
    }

    static void expect_killed(ChildProcess& child) {
        auto status = child.wait();
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
    }

    testing::TempFolder folder;
    testing::TempFolder archives;
    fs::path bundle = folder.path() / "Velmorant.app";
};

TEST_F(InterruptedInstall, BetweenTheStepsOfTheSwap) {
    fs::path archive = archives.path() / "update.tar.gz";
    testing::write_bytes(archive, testing::bundle_archive("new"));
    struct Case {
        const char* swap;
        const char* die_after;
        const char* plist;  // of the bundle the start finds
    } cases[] = {
        {"exchange", "unpacked", "old"},
        // Swapped, not yet started: the old copy waits beside it.
        {"exchange", "swapped", "<plist>new</plist>\n"},
        // A filesystem without the exchange is never swapped at all.
        {"no-exchange", "none", "old"},
    };
    for (const Case& c : cases) {
        SetUp();
        ChildProcess child = start_install(archive, c.swap, c.die_after);
        if (std::string_view(c.die_after) != "none") {
            expect_killed(child);
            EXPECT_GT(beside(folder.path()).size(), 1u) << c.swap << " " << c.die_after;
        } else {
            (void)child.wait();
        }
        // At every moment there was a bundle to start.
        EXPECT_TRUE(fs::exists(bundle / "Contents" / "Info.plist")) << c.swap << " " << c.die_after;
        recover_bundle_install(bundle, install_leftovers(bundle));
        EXPECT_EQ(read_file(bundle / "Contents" / "Info.plist"), c.plist) << c.swap << " " << c.die_after;
        EXPECT_EQ(beside(folder.path()), std::vector<std::string>{"Velmorant.app"}) << c.swap << " " << c.die_after;
    }
}

TEST_F(InterruptedInstall, DuringUnpacking) {
    // The archive arrives through a FIFO, so the installer is surely in the
    // middle of it when the kill comes.
    std::vector<testing::ArchiveEntry> entries = {{"Velmorant.app/"}, {"Velmorant.app/Contents/"}};
    for (int i = 0; i < 64; ++i)
        entries.push_back(
            {"Velmorant.app/Contents/file" + std::to_string(i), std::string(64 * 1024, char('a' + i % 26))});
    std::vector<uint8_t> bytes = testing::make_tar_gz(entries);
    fs::path fifo = archives.path() / "update.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ChildProcess child = start_install(fifo, "exchange", "none");
    int fd = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    size_t half = bytes.size() / 2;
    ASSERT_EQ(::write(fd, bytes.data(), half), static_cast<ssize_t>(half));
    // Waits until the staging folder holds unpacked files.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto unpacked_some = [&] {
        for (const auto& entry : fs::directory_iterator(folder.path()))
            if (entry.path().filename().string().starts_with(".Velmorant.app.update-") &&
                fs::exists(entry.path() / "Velmorant.app" / "Contents" / "file0"))
                return true;
        return false;
    };
    while (!unpacked_some() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(unpacked_some());
    ASSERT_TRUE(child.signal(SIGKILL));
    expect_killed(child);
    ::close(fd);

    recover_bundle_install(bundle, install_leftovers(bundle));
    EXPECT_EQ(read_file(bundle / "Contents" / "Info.plist"), "old");
    EXPECT_EQ(beside(folder.path()), std::vector<std::string>{"Velmorant.app"});
}

}  // namespace
}  // namespace velmorant
