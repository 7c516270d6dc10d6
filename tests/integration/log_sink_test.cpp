// Logging never waits for the reader of standard error: lines it cannot take
// are dropped, and their count is written once it takes lines again.

#include "process_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

namespace velmorant {
namespace {

using namespace std::chrono_literals;
using testing::program_path;
using testing::read_line_within;
using testing::wait_within;

TEST(LogSink, AStandardErrorNobodyReadsNeverStopsTheProgram) {
    auto child = spawn_process({.program = program_path("chatty_logger"), .args = {"100000"}});
    ASSERT_TRUE(child) << child.error();
    // Its standard error is not read while it logs 100,000 lines (some 5 MB).
    EXPECT_EQ(read_line_within(child->stdout_read.get(), 60s), "done") << "a log write waited for the reader";
    child->stdin_write.reset();
    std::string errors;
    while (auto line = read_line_within(child->stderr_read.get(), 20s)) errors += *line + "\n";
    auto status = wait_within(*child, 20s);
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_THAT(errors, ::testing::StartsWith("Velmorant logs line 0 of a chatty run\n"));
    EXPECT_THAT(errors, ::testing::ContainsRegex("Velmorant dropped [1-9][0-9]* log lines"));
    EXPECT_THAT(errors, ::testing::EndsWith("Velmorant logs its last line\n"));
}

}  // namespace
}  // namespace velmorant
