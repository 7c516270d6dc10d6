// The program itself as a second launch: it hands over to the running copy
// before it opens the desktop, so even a launch without a display does.
// `--help` and `--version` are answered by the launch itself, with or
// without a running copy, and neither open the display nor reach the copy.

#include "../integration/process_fixture.hpp"
#include "../support/private_home.hpp"
#include "config/app_context.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

namespace velmorant::gui {
namespace {

using namespace std::chrono_literals;

const std::string program = std::string(VELMORANT_BUNDLE) + "/Contents/MacOS/velmorant";

// No display of any kind: a launch that tried to open one would fail.
std::vector<std::pair<std::string, std::string>> without_display(const testing::PrivateHome& home) {
    return home.env({{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"GDK_BACKEND", "x11"}});
}

// The running copy: the small probe that prints what is handed to it.
ChildProcess start_first(const testing::PrivateHome& home) {
    auto first = spawn_process(
        {.program = testing::program_path("single_instance_probe"), .env = home.env(), .pipe_stderr = false});
    if (!first) throw std::runtime_error(first.error());
    return std::move(*first);
}

void end_first(ChildProcess& first) {
    first.stdin_write.reset();
    EXPECT_TRUE(testing::wait_within(first, 30s));
}

std::string rest_of(int fd) {
    std::string all;
    while (auto line = testing::read_line_within(fd, 30s)) all += *line + "\n";
    return all;
}

TEST(SecondLaunch, WithoutADisplayStillHandsOver) {
    testing::PrivateHome home;
    ChildProcess first = start_first(home);
    ASSERT_EQ(testing::read_line_within(first.stdout_read.get(), 30s), "first");

    auto second = spawn_process({.program = program,
                                 .args = {"mailto:someone@example.com"},
                                 .env = without_display(home),
                                 .pipe_stdin = false,
                                 .pipe_stdout = false,
                                 .pipe_stderr = false});
    ASSERT_TRUE(second) << second.error();
    std::optional<int> status = testing::wait_within(*second, 30s);
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << status.value_or(-1);
    auto told = testing::read_line_within(first.stdout_read.get(), 30s);
    EXPECT_TRUE(told && told->ends_with(" mailto:someone@example.com")) << told.value_or("<nothing>");

    end_first(first);
    if (!status) {
        (void)second->signal(SIGKILL);
        (void)second->wait();
    }
}

struct AnswerCase {
    std::string argument;
    std::string begins;
};

const AnswerCase answer_cases[] = {
    {"--version", "Velmorant " + std::string(program_version()) + "\n"},
    {"--help", "Usage: velmorant "},
};

// Runs the program with `args` and no display; its standard output, once it
// has ended with status 0.
std::string answer_of(const testing::PrivateHome& home, std::vector<std::string> args) {
    auto launch = spawn_process({.program = program,
                                 .args = std::move(args),
                                 .env = without_display(home),
                                 .pipe_stdin = false,
                                 .pipe_stderr = true});
    if (!launch) {
        ADD_FAILURE() << launch.error();
        return {};
    }
    std::string said = rest_of(launch->stdout_read.get());
    std::string complained = rest_of(launch->stderr_read.get());
    std::optional<int> status = testing::wait_within(*launch, 30s);
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << status.value_or(-1) << ": " << complained;
    EXPECT_EQ(complained, "");
    if (!status) {
        (void)launch->signal(SIGKILL);
        (void)launch->wait();
    }
    return said;
}

TEST(LaunchAnswers, HelpAndVersionAnswerOnStandardOutputWithoutADisplay) {
    for (const AnswerCase& c : answer_cases) {
        SCOPED_TRACE(c.argument);
        testing::PrivateHome home;
        std::string said = answer_of(home, {c.argument});
        EXPECT_TRUE(said.starts_with(c.begins)) << said;
        // Also after other arguments, which the answer drops.
        EXPECT_EQ(answer_of(home, {"mailto:someone@example.com", c.argument}), said);
    }
}

TEST(LaunchAnswers, HelpAndVersionLeaveARunningCopyAlone) {
    for (const AnswerCase& c : answer_cases) {
        SCOPED_TRACE(c.argument);
        testing::PrivateHome home;
        ChildProcess first = start_first(home);
        ASSERT_EQ(testing::read_line_within(first.stdout_read.get(), 30s), "first");

        std::string said = answer_of(home, {c.argument, "mailto:someone@example.com"});
        EXPECT_TRUE(said.starts_with(c.begins)) << said;

        // A hand-over after it reaches the copy first: nothing came before.
        auto after = spawn_process({.program = program,
                                    .args = {"mailto:after@example.com"},
                                    .env = without_display(home),
                                    .pipe_stdin = false,
                                    .pipe_stdout = false,
                                    .pipe_stderr = false});
        ASSERT_TRUE(after) << after.error();
        EXPECT_TRUE(testing::wait_within(*after, 30s));
        auto told = testing::read_line_within(first.stdout_read.get(), 30s);
        EXPECT_TRUE(told && told->ends_with(" mailto:after@example.com")) << told.value_or("<nothing>");
        end_first(first);
    }
}

}  // namespace
}  // namespace velmorant::gui
