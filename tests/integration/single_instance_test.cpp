#include "process_fixture.hpp"

#include <gtest/gtest.h>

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
                                    .env = {{"XDG_RUNTIME_DIR", runtime_dir.path()}},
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
    ASSERT_EQ(read_line_within(first.stdout_read.get(), 5s), "first");
    EXPECT_EQ(read_line_within(first.stdout_read.get(), 5s), "opened mailto:first@example.com");

    ChildProcess second = launch({"mailto:someone@example.com", "--verbose", "https://example.com/"});
    EXPECT_TRUE(exited_zero(wait_within(second, 1s)));

    auto told = read_line_within(first.stdout_read.get(), 5s);
    ASSERT_TRUE(told);
    EXPECT_TRUE(told->starts_with("second /")) << *told;
    EXPECT_TRUE(told->ends_with(" mailto:someone@example.com|--verbose|https://example.com/")) << *told;
    EXPECT_EQ(read_line_within(first.stdout_read.get(), 5s), "opened mailto:someone@example.com|https://example.com/");

    first.stdin_write.reset();
    EXPECT_TRUE(exited_zero(wait_within(first, 5s)));
}

TEST_F(SingleInstance, LaunchesAtTheSameMomentLeaveExactlyOneCopy) {
    std::vector<ChildProcess> copies;
    for (int i = 0; i < 6; ++i) copies.push_back(launch());

    int firsts = 0;
    int handed_over = 0;
    ChildProcess* running = nullptr;
    for (ChildProcess& copy : copies) {
        auto status = wait_within(copy, 2s);
        if (exited_zero(status)) {
            ++handed_over;
            continue;
        }
        ASSERT_FALSE(status.has_value()) << "a copy failed";
        ASSERT_EQ(read_line_within(copy.stdout_read.get(), 5s), "first");
        ++firsts;
        running = &copy;
    }
    EXPECT_EQ(firsts, 1);
    EXPECT_EQ(handed_over, 5);
    ASSERT_NE(running, nullptr);
    for (int i = 0; i < 5; ++i) {
        auto told = read_line_within(running->stdout_read.get(), 5s);
        EXPECT_TRUE(told && told->starts_with("second ")) << told.value_or("<nothing>");
    }
    running->stdin_write.reset();
    EXPECT_TRUE(exited_zero(wait_within(*running, 5s)));
}

TEST_F(SingleInstance, AStaleSocketOfACopyThatDiedIsTakenOver) {
    ChildProcess first = launch();
    ASSERT_EQ(read_line_within(first.stdout_read.get(), 5s), "first");
    ASSERT_TRUE(first.signal(SIGKILL));
    ASSERT_TRUE(first.wait());

    ChildProcess next = launch();
    EXPECT_EQ(read_line_within(next.stdout_read.get(), 5s), "first");
    next.stdin_write.reset();
    EXPECT_TRUE(exited_zero(wait_within(next, 5s)));
}

}  // namespace
}  // namespace velmorant
