// Logging never waits for the reader of standard error: lines it cannot take
// are dropped, and their count is written once it takes lines again.

#include "process_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <sys/wait.h>
#include <unistd.h>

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
    char buffer[65536];
    for (ssize_t got; (got = ::read(child->stderr_read.get(), buffer, sizeof buffer)) != 0;) {
        if (got > 0) errors.append(buffer, static_cast<size_t>(got));
        if (got < 0 && errno != EINTR) break;
    }
    auto status = wait_within(*child, 20s);
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_THAT(errors, ::testing::StartsWith("Velmorant logs line 0 of a chatty run\n"));
    EXPECT_THAT(errors, ::testing::ContainsRegex("Velmorant dropped [1-9][0-9]* log lines"));
    EXPECT_THAT(errors, ::testing::EndsWith("Velmorant logs its last line\n"));
}

}  // namespace
}  // namespace velmorant
