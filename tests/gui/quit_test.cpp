// The real program quits at once for the user: on SIGTERM its window goes
// while a backend deaf to SIGTERM still runs, and the process ends by itself
// once the backend has been killed after its grace period.

#include "base/child_process.hpp"
#include "base/line_reader.hpp"
#include "gtk/gobject_holders.hpp"
#include "gui_fixture.hpp"

#include "../support/private_home.hpp"
#include "../support/process_tree.hpp"
#include "../support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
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

// The real program on a copy of the bundle whose backend is deaf, with a
// window on screen and the backend running; killed at the end if it still
// runs.
class DeafProgram {
public:
    explicit DeafProgram(const fs::path& folder) {
        fs::path bundle = deaf_bundle(folder);
        auto started = spawn_process({.program = (bundle / "Contents/MacOS/velmorant").string(),
                                      .env = home.env({{"VELMORANT_UPDATE", "off"}}),
                                      .pipe_stdin = false,
                                      .pipe_stdout = false,
                                      .pipe_stderr = false});
        if (!started) throw std::runtime_error(started.error());
        process = std::move(*started);
        deaf = bundle / "Contents/Resources/deaf";
    }
    ~DeafProgram() {
        if (!status) {
            (void)process.signal(SIGKILL);
            (void)process.wait();
        }
        if (backend && testing::is_alive(*backend)) ::kill(*backend, SIGKILL);
    }

    // Whether it shows its window and runs its backend.
    bool runs() {
        if (!pump_until([&] { return shows_a_window(process.pid) && fs::exists(deaf); }, 60s)) return false;
        backend = testing::backend_of(process.pid);
        return backend.has_value();
    }

    bool ended() {
        auto waited = process.try_wait();
        if (waited && *waited) status = **waited;
        return status.has_value();
    }

    testing::PrivateHome home;
    ChildProcess process;
    fs::path deaf;
    std::optional<pid_t> backend;
    std::optional<int> status;
};

// Each test starts with the real program running its deaf backend.
class QuitDeaf : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(start_gtk());
        program.emplace(folder.path());
        ASSERT_TRUE(program->runs()) << "the program shows no window, or runs no backend";
    }

    // SIGTERM, and the window's going while the backend still runs out its
    // 5 s grace: the order, not the time, so a slow machine does not fail it.
    bool terminate_until_hidden() {
        if (!program->process.signal(SIGTERM)) return false;
        bool backend_alive = true;
        auto hidden_or_backend_gone = [&] {
            return !shows_a_window(program->process.pid) || !(backend_alive = testing::is_alive(*program->backend));
        };
        return pump_until(hidden_or_backend_gone, 60s) && backend_alive && !shows_a_window(program->process.pid);
    }

    testing::TempFolder folder;
    std::optional<DeafProgram> program;
};

TEST_F(QuitDeaf, SigtermHidesTheWindowAtOnceAndTheProcessEndsOnceADeafBackendIsKilled) {
    // Gone while the backend still runs out its 5 s grace.
    ASSERT_TRUE(terminate_until_hidden()) << "the window stays";
    EXPECT_TRUE(testing::is_alive(*program->backend)) << "the window waited for the backend";
    EXPECT_FALSE(program->ended()) << "the process did not wait for its backend";

    ASSERT_TRUE(pump_until([&] { return program->ended(); }, 20s)) << "the program did not end by itself";
    EXPECT_TRUE(WIFEXITED(*program->status) && WEXITSTATUS(*program->status) == 0) << *program->status;
    EXPECT_FALSE(testing::is_alive(*program->backend));
}

// A session manager sends SIGTERM, then SIGKILL: a second SIGTERM during the
// stop ends the backend at once, and the program with it.
TEST_F(QuitDeaf, ASecondSigtermEndsTheBackendAndTheProgramAtOnce) {
    ASSERT_TRUE(terminate_until_hidden()) << "the window stays";
    ASSERT_TRUE(testing::is_alive(*program->backend));
    ASSERT_TRUE(program->process.signal(SIGTERM));
    auto second = std::chrono::steady_clock::now();
    ASSERT_TRUE(pump_until([&] { return program->ended(); }, 20s));
    // Well before the 5 s grace the first SIGTERM began.
    EXPECT_LT(std::chrono::steady_clock::now() - second, 4s) << "the second SIGTERM was not heeded";
    EXPECT_FALSE(testing::is_alive(*program->backend));
}

// Killed outright, the program leaves no backend behind.
TEST_F(QuitDeaf, TheBackendDoesNotOutliveAProgramKilledOutright) {
    ASSERT_TRUE(program->process.signal(SIGKILL));
    ASSERT_TRUE(pump_until([&] { return program->ended(); }, 20s));
    EXPECT_TRUE(pump_until([&] { return !testing::is_alive(*program->backend); }, 20s))
        << "the backend outlived the program";
}

// The quit hides what the windows by label do not hold: dialogs and the
// pop-down would otherwise stay on screen, frozen, until the process ends.
TEST(Quit, EveryWindowOfTheProcessHidesAtOnce) {
    GtkPlatform& desktop = platform();
    GtkWidget* about = gtk_about_dialog_new();
    GtkWidget* pop_down = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_resize(GTK_WINDOW(pop_down), 200, 80);
    for (GtkWidget* window : {about, pop_down}) gtk_widget_show(window);
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(about) && gtk_widget_get_mapped(pop_down); }));
    desktop.quit();
    EXPECT_FALSE(gtk_widget_get_visible(about));
    EXPECT_FALSE(gtk_widget_get_visible(pop_down));
    for (GtkWidget* window : {about, pop_down}) gtk_widget_destroy(window);
}

}  // namespace
}  // namespace velmorant::gui
