#include "process_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/wait.h>

namespace velmorant {
namespace {

using namespace std::chrono_literals;
using testing::program_path;
using testing::read_line_within;
using testing::wait_within;

class SingleInstance : public ::testing::Test {
protected:
    ChildProcess launch(std::vector<std::string> args = {}) {
        auto child = spawn_process({.program = program_path("single_instance_probe"),
                                    .args = std::move(args),
                                    .env = {{"XDG_RUNTIME_DIR", runtime_dir.path().string()}},
                                    .pipe_stderr = false});
        EXPECT_TRUE(child.has_value()) << child.error();
        return std::move(*child);
    }

    static bool exited_zero(std::optional<int> status) {
        return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    }

    testing::TempFolder runtime_dir;
};

TEST_F(SingleInstance, ASecondLaunchHandsItsArgumentsToTheFirstAndEnds) {
    ChildProcess first = launch({"mailto:first@example.com", "/tmp/not-a-url"});
    ASSERT_EQ(read_line_within(first.stdout_read.get(), 10s), "first");
    EXPECT_EQ(read_line_within(first.stdout_read.get(), 10s), "opened mailto:first@example.com");

    ChildProcess second = launch({"mailto:someone@example.com", "--verbose", "https://example.com/"});
    EXPECT_TRUE(exited_zero(wait_within(second, 1s))) << "a second launch ends within a second";

    auto told = read_line_within(first.stdout_read.get(), 10s);
    ASSERT_TRUE(told);
    EXPECT_TRUE(told->starts_with("second /")) << *told;
    EXPECT_TRUE(told->ends_with(" mailto:someone@example.com|--verbose|https://example.com/")) << *told;
    EXPECT_EQ(read_line_within(first.stdout_read.get(), 10s), "opened mailto:someone@example.com|https://example.com/");

    first.stdin_write.reset();
    EXPECT_TRUE(exited_zero(wait_within(first, 10s)));
}

TEST_F(SingleInstance, LaunchesAtTheSameMomentLeaveExactlyOneCopy) {
    std::vector<ChildProcess> copies;
    for (int i = 0; i < 6; ++i) copies.push_back(launch());

    // Each copy either says it is the first or hands over and exits 0.
    std::vector<int> outcome(copies.size(), 0);  // 0 open, 1 first, 2 handed over, 3 failed
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::ranges::count(outcome, 0) > 0 && std::chrono::steady_clock::now() < deadline) {
        for (size_t i = 0; i < copies.size(); ++i) {
            if (outcome[i] != 0) continue;
            if (read_line_within(copies[i].stdout_read.get(), 1ms) == "first") outcome[i] = 1;
            else if (auto status = copies[i].try_wait(); status && *status) outcome[i] = exited_zero(**status) ? 2 : 3;
        }
    }
    EXPECT_EQ(std::ranges::count(outcome, 1), 1);
    EXPECT_EQ(std::ranges::count(outcome, 2), 5);
    auto first = std::ranges::find(outcome, 1);
    ASSERT_NE(first, outcome.end());
    ChildProcess& running = copies[first - outcome.begin()];
    for (int i = 0; i < 5; ++i) {
        auto told = read_line_within(running.stdout_read.get(), 10s);
        EXPECT_TRUE(told && told->starts_with("second ")) << told.value_or("<nothing>");
    }
    running.stdin_write.reset();
    EXPECT_TRUE(exited_zero(wait_within(running, 10s)));
}

TEST_F(SingleInstance, AStaleSocketOfACopyThatDiedIsTakenOver) {
    ChildProcess first = launch();
    ASSERT_EQ(read_line_within(first.stdout_read.get(), 10s), "first");
    ASSERT_TRUE(first.signal(SIGKILL));
    ASSERT_TRUE(first.wait());

    ChildProcess next = launch();
    EXPECT_EQ(read_line_within(next.stdout_read.get(), 10s), "first");
    next.stdin_write.reset();
    EXPECT_TRUE(exited_zero(wait_within(next, 10s)));
}

}  // namespace
}  // namespace velmorant
