// The program itself as a second launch: it hands over to the running copy
// before it opens the desktop, so even a launch without a display does.

#include "../integration/process_fixture.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

namespace velmorant::gui {
namespace {

using namespace std::chrono_literals;

TEST(SecondLaunch, WithoutADisplayStillHandsOver) {
    testing::TempFolder runtime;
    std::string runtime_dir = runtime.path().string();
    auto first = spawn_process({.program = testing::program_path("single_instance_probe"),
                                .env = {{"XDG_RUNTIME_DIR", runtime_dir}},
                                .pipe_stderr = false});
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(testing::read_line_within(first->stdout_read.get(), 10s), "first");

    auto second = spawn_process({.program = std::string(VELMORANT_BUNDLE) + "/Contents/MacOS/velmorant",
                                 .args = {"mailto:someone@example.com"},
                                 .env = {{"XDG_RUNTIME_DIR", runtime_dir},
                                         {"DISPLAY", ""},
                                         {"WAYLAND_DISPLAY", ""},
                                         {"GDK_BACKEND", "x11"}},
                                 .pipe_stdin = false,
                                 .pipe_stdout = false,
                                 .pipe_stderr = false});
    ASSERT_TRUE(second) << second.error();
    std::optional<int> status = testing::wait_within(*second, 20s);
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << status.value_or(-1);
    auto told = testing::read_line_within(first->stdout_read.get(), 10s);
    EXPECT_TRUE(told && told->ends_with(" mailto:someone@example.com")) << told.value_or("<nothing>");

    first->stdin_write.reset();
    EXPECT_TRUE(testing::wait_within(*first, 10s));
    if (!status) {
        (void)second->signal(SIGKILL);
        (void)second->wait();
    }
}

}  // namespace
}  // namespace velmorant::gui
