// The whole program with a backend that writes messages as fast as it can:
// its memory stays bounded and a SIGTERM still ends it at once.

#include "../integration/process_fixture.hpp"
#include "../support/detached_thread.hpp"
#include "../support/private_home.hpp"
#include "base/line_reader.hpp"
#include "gui_fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>

namespace velmorant::gui {
namespace {

namespace fs = std::filesystem;

// Resident memory of process `pid` in bytes, or 0 once it is gone.
size_t resident_bytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6)) * 1024;
    }
    return 0;
}

// A copy of the built bundle whose backend is the fake one, running `steps`.
fs::path bundle_with_fake_backend(const fs::path& folder, const std::vector<std::string>& steps) {
    fs::path contents = folder / "Velmorant.app" / "Contents";
    fs::path built = fs::path(VELMORANT_BUNDLE) / "Contents";
    fs::create_directories(contents / "MacOS");
    fs::copy(built / "Resources", contents / "Resources", fs::copy_options::recursive);
    fs::copy_file(built / "Info.plist", contents / "Info.plist");
    fs::copy_file(built / "MacOS" / "velmorant", contents / "MacOS" / "velmorant");
    fs::create_symlink(testing::program_path("fake_backend"), contents / "MacOS" / "velmorant-backend");
    std::ofstream script(contents / "Resources" / "server.mjs", std::ios::trunc);
    for (const std::string& step : steps) script << step << '\n';
    return contents / "MacOS" / "velmorant";
}

TEST(BackendFlood, MemoryStaysBoundedAndSigtermEndsTheProgramAtOnce) {
    ASSERT_TRUE(start_gtk());
    testing::TempFolder folder;
    testing::PrivateHome home;
    fs::path program = bundle_with_fake_backend(folder.path(), {R"(flood 0 {"velmorant":"unread","count":3})"});

    auto started = spawn_process({.program = program.string(),
                                  .env = home.env(),
                                  .pipe_stdin = false,
                                  .pipe_stdout = false,
                                  .pipe_stderr = true});
    ASSERT_TRUE(started) << started.error();
    ChildProcess velmorant = std::move(*started);
    auto ended = [&] {
        auto status = velmorant.try_wait();
        return status && *status;
    };
    auto stop_anyway = [&] {
        if (ended()) return;
        (void)velmorant.signal(SIGKILL);
        (void)velmorant.wait();
    };
    struct AtEnd {
        std::function<void()> run;
        ~AtEnd() { run(); }
    } at_end{stop_anyway};

    // Its standard error, read on a thread of its own so nothing the
    // program writes waits for the test.
    auto shown = std::make_shared<std::atomic<bool>>(false);
    testing::spawn_detached([shown, stream = std::make_shared<UniqueFd>(std::move(velmorant.stderr_read))] {
        for_each_utf8_line(stream->get(), [&](std::string& line) {
            if (line.starts_with("Velmorant window shows velmorant://localhost/")) *shown = true;
        });
    });
    ASSERT_TRUE(pump_until([&] { return shown->load(); }, 60s)) << "the start page never showed";
    // Memory is compared once the start-up has settled, while the flood goes on.
    pump_until([] { return false; }, 2s);
    size_t early = resident_bytes(velmorant.pid);
    pump_until([] { return false; }, 3s);
    size_t late = resident_bytes(velmorant.pid);
    ASSERT_GT(early, 0u) << "the program ended during the flood";
    EXPECT_LT(late, early + (64u << 20)) << "resident memory grew from " << early << " to " << late;

    ASSERT_TRUE(velmorant.signal(SIGTERM));
    // How soon it ends is measured in bench/; here only that it does.
    EXPECT_TRUE(pump_until(ended, 30s)) << "the program did not end after SIGTERM";
}

}  // namespace
}  // namespace velmorant::gui
