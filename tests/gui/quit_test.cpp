// The real program quits at once for the user: on SIGTERM its window goes
// while a backend deaf to SIGTERM still runs, and the process ends by itself
// once the backend has been killed after its grace period.

#include "base/child_process.hpp"
#include "base/line_reader.hpp"
#include "gui_fixture.hpp"
#include "platform/gtk/gobject_holders.hpp"

#include "../support/private_home.hpp"
#include "../support/process_tree.hpp"
#include "../support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>

namespace velmorant::gui {
namespace {

namespace fs = std::filesystem;

// Takes no notice of SIGTERM nor of its lifeline; leaves a file beside
// itself once it does.
constexpr const char* deaf_backend = R"js(
import { writeFileSync } from 'node:fs';
process.on('SIGTERM', () => process.stderr.write('the backend ignores SIGTERM\n'));
process.stdin.resume();
process.stdin.on('end', () => {});
setInterval(() => {}, 1000);
writeFileSync(new URL('./deaf', import.meta.url), '');
)js";

// A copy of the built bundle whose backend is the deaf one.
fs::path deaf_bundle(const fs::path& folder) {
    fs::path bundle = folder / "Velmorant.app";
    fs::path original(VELMORANT_BUNDLE);
    fs::create_directories(bundle / "Contents/MacOS");
    fs::create_directories(bundle / "Contents/Resources");
    fs::copy_file(original / "Contents/Info.plist", bundle / "Contents/Info.plist");
    fs::copy_file(original / "Contents/MacOS/velmorant", bundle / "Contents/MacOS/velmorant");
    fs::copy_file(original / "Contents/MacOS/velmorant-backend", bundle / "Contents/MacOS/velmorant-backend");
    std::ofstream(bundle / "Contents/Resources/server.mjs") << deaf_backend;
    return bundle;
}

bool shows_a_window(pid_t pid) {
    char* text = nullptr;
    int status = 0;
    std::string command = "xdotool search --onlyvisible --pid " + std::to_string(pid) + " --name '^Velmorant$'";
    bool ran = g_spawn_command_line_sync(command.c_str(), &text, nullptr, &status, nullptr);
    GCharPtr output(text);
    return ran && g_spawn_check_wait_status(status, nullptr) && output && *output.get();
}

TEST(Quit, SigtermHidesTheWindowAtOnceAndTheProcessEndsOnceADeafBackendIsKilled) {
    ASSERT_TRUE(start_gtk());
    testing::TempFolder folder;
    testing::PrivateHome home;
    fs::path bundle = deaf_bundle(folder.path());

    auto started = spawn_process({.program = (bundle / "Contents/MacOS/velmorant").string(),
                                  .env = home.env({{"VELMORANT_UPDATE", "off"}}),
                                  .pipe_stdin = false,
                                  .pipe_stdout = false,
                                  .pipe_stderr = false});
    ASSERT_TRUE(started) << started.error();
    ChildProcess program = std::move(*started);
    std::optional<int> status;
    auto ended = [&] {
        auto waited = program.try_wait();
        if (waited && *waited) status = **waited;
        return status.has_value();
    };
    struct Cleanup {
        ChildProcess& program;
        std::optional<int>& status;
        ~Cleanup() {
            if (status) return;
            (void)program.signal(SIGKILL);
            (void)program.wait();
        }
    } cleanup{program, status};

    fs::path deaf = bundle / "Contents/Resources/deaf";
    ASSERT_TRUE(pump_until([&] { return shows_a_window(program.pid) && fs::exists(deaf); }, 60s))
        << "the program shows no window, or runs no backend";
    std::optional<pid_t> backend = testing::backend_of(program.pid);
    ASSERT_TRUE(backend);

    ASSERT_TRUE(program.signal(SIGTERM));
    // Gone while the backend still runs out its 5 s grace: the order, not
    // the time, so a slow machine does not fail it.
    bool backend_alive = true;
    auto hidden_or_backend_gone = [&] {
        return !shows_a_window(program.pid) || !(backend_alive = testing::is_alive(*backend));
    };
    ASSERT_TRUE(pump_until(hidden_or_backend_gone, 60s))
        << "the window stays";
    EXPECT_TRUE(backend_alive) << "the window waited for the backend";
    ASSERT_FALSE(shows_a_window(program.pid));
    EXPECT_FALSE(ended()) << "the process did not wait for its backend";

    ASSERT_TRUE(pump_until(ended, 20s)) << "the program did not end by itself";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_FALSE(testing::is_alive(*backend));
}

}  // namespace
}  // namespace velmorant::gui
