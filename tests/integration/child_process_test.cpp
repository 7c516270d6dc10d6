/*
 * Integration tests for spawn_process and LineReader that start real programs (sh, grep, ls, sleep
 * and a helper from VELMORANT_PROGRAMS_DIR). They talk to them through the pipes the spawn hands
 * back, then check exit statuses, the environment the child sees, the descriptors it holds, its
 * signal dispositions and whether it outlives a killed parent. read_all_lines is the shared drain:
 * every output is read through a LineReader until it stops yielding lines. Tests that spawn a
 * child reap it with wait, so the status checks and the process table both stay exact.
 */
#include "base/child_process.hpp"
#include "base/line_reader.hpp"
#include "scoped_environment.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/wait.h>
#include <thread>

namespace velmorant {
namespace {

// next() gives an optional holding an optional; collecting stops at the first result that is empty
// at either level, so only whole lines with a value are returned, in order.
std::vector<std::string> read_all_lines(int fd) {
    LineReader reader(fd);
    std::vector<std::string> lines;
    while (auto line = reader.next()) {
        if (!line->has_value()) break;
        lines.push_back(**line);
    }
    return lines;
}

TEST(ChildProcess, PassesArgumentsAndExtraEnvironmentThroughThreePipes) {
    auto child = spawn_process({.program = "/bin/sh",
                                .args = {"-c", "read line; echo \"$line $VELMORANT_TEST\"; echo oops >&2; exit 7"},
                                .env = {{"VELMORANT_TEST", "here"}}});
    ASSERT_TRUE(child) << child.error();
    ASSERT_EQ(::write(child->stdin_write.get(), "hello\n", 6), 6);
    // Resetting our write end closes it, so after "hello\n" the child's stdin is at end of file
    // and nothing of ours keeps that pipe open.
    child->stdin_write.reset();
    // stdout is drained to its end before stderr is read; each carries one short line here.
    EXPECT_EQ(read_all_lines(child->stdout_read.get()), std::vector<std::string>{"hello here"});
    EXPECT_EQ(read_all_lines(child->stderr_read.get()), std::vector<std::string>{"oops"});
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 7);
    // try_wait on an already reaped child must give back the stored status rather than fail or
    // report it still running.
    EXPECT_EQ(child->try_wait().value(), status.value()) << "a reaped child keeps its status";
}

// The process's environment reaches the child, and a value the caller gives
// replaces the inherited one rather than standing beside it.
TEST(ChildProcess, PassesTheEnvironmentWithTheCallersValuesInstead) {
    testing::ScopedEnvironment environment;
    environment.set("VELMORANT_SHARED", "shared");
    environment.set("VELMORANT_REPLACED", "inherited");
    auto child = spawn_process(
        {.program = "/bin/sh",
         .args = {"-c", "echo \"$VELMORANT_SHARED $VELMORANT_REPLACED\"; env | grep -c ^VELMORANT_REPLACED="},
         .env = {{"VELMORANT_REPLACED", "given"}}});
    ASSERT_TRUE(child) << child.error();
    // grep -c prints how many environment entries start with VELMORANT_REPLACED=, so "1" shows the
    // given value replaced the inherited one instead of being added beside it.
    EXPECT_EQ(read_all_lines(child->stdout_read.get()), (std::vector<std::string>{"shared given", "1"}));
    ASSERT_TRUE(child->wait());
}

TEST(ChildProcess, LeaksNoDescriptorOfOursIntoTheChild) {
    int extra[2];
    // The extra pipe is close-on-exec; the child must see only 0, 1 and 2 of ours, with neither
    // this pipe nor the spawn's own pipe ends, for both settings of end_with_us.
    ASSERT_EQ(::pipe2(extra, O_CLOEXEC), 0);
    for (bool end_with_us : {false, true}) {
        auto child =
            spawn_process({.program = "/bin/sh", .args = {"-c", "exec ls /proc/self/fd"}, .end_with_us = end_with_us});
        ASSERT_TRUE(child) << child.error();
        EXPECT_EQ(read_all_lines(child->stdout_read.get()),
                  (std::vector<std::string>{"0", "1", "2", "3"}))  // 3: ls reading the folder
            << end_with_us;
        child->wait();
    }
    ::close(extra[0]);
    ::close(extra[1]);
}

TEST(ChildProcess, StartsWithDefaultSignalHandlingThoughWeIgnoreSigpipe) {
    struct sigaction ignore {
    }, before{};
    // SIGPIPE is ignored only around the spawn and restored just after, so the check concerns what
    // the child inherits at that moment.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &before);
    auto child = spawn_process({.program = "/bin/grep", .args = {"^SigIgn:", "/proc/self/status"}});
    ::sigaction(SIGPIPE, &before, nullptr);
    ASSERT_TRUE(child) << child.error();
    auto lines = read_all_lines(child->stdout_read.get());
    ASSERT_EQ(lines.size(), 1u);
    // The SigIgn line holds a hex mask where bit N-1 is set when signal N is ignored; the label
    // has no lowercase hex digit, so parsing starts at the mask itself.
    unsigned long long ignored = std::stoull(lines[0].substr(lines[0].find_first_of("0123456789abcdef")), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << lines[0];
    child->wait();
}

TEST(ChildProcess, TryWaitSignalAndAMissingProgram) {
    auto child = spawn_process({.program = "/bin/sleep", .args = {"30"}});
    ASSERT_TRUE(child) << child.error();
    // A child still running gives a successful try_wait with no status.
    EXPECT_EQ(child->try_wait().value(), std::nullopt);
    ASSERT_TRUE(child->signal(SIGKILL));
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
    // Once reaped, the pid may belong to another process, so signal must refuse it.
    EXPECT_FALSE(child->signal(SIGTERM)) << "never signal a reaped pid";

    auto missing = spawn_process({.program = "/nonexistent/program"});
    ASSERT_FALSE(missing);
    // The spawn reports the failing exec as the system's error text.
    EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(LineReader, SplitsLinesOfAnyLengthWithLfOrCrLf) {
    // Three full buffers plus 17 bytes, so one line spans several reads of the reader.
    std::string long_line(3 * LineReader::buffer_size + 17, 'x');
    struct Case {
        std::string input;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\nb\n", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"last without newline", {"last without newline"}},
        {"\n\n", {"", ""}},
        {"a\rb\n", {"a\rb"}},
        {long_line + "\r\n" + long_line, {long_line, long_line}},
        {"", {}},
    };
    for (const Case& c : cases) {
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        // Writing on its own thread lets the reader drain while writing goes on, so input larger
        // than the pipe can hold does not block.
        std::thread writer([&] {
            // In small pieces, so lines and "\r\n" straddle reads.
            for (size_t at = 0; at < c.input.size(); at += 1000) {
                size_t n = std::min<size_t>(1000, c.input.size() - at);
                ASSERT_EQ(::write(fds[1], c.input.data() + at, n), static_cast<ssize_t>(n));
            }
            ::close(fds[1]);
        });
        EXPECT_EQ(read_all_lines(fds[0]), c.lines) << c.input.substr(0, 40);
        writer.join();
        ::close(fds[0]);
    }
}

// The child must not outlive a program that is killed outright, though the
// thread that started it has long ended.
TEST(ChildProcess, AChildThatEndsWithUsEndsWhenWeAreKilled) {
    // The helper starts the given program as its child, prints "child PID" and hangs; it is then
    // killed outright.
    auto helper = spawn_process({.program = std::string(VELMORANT_PROGRAMS_DIR) + "/spawn_and_hang",
                                 .args = {"/bin/sleep", "600"},
                                 .pipe_stdin = false,
                                 .pipe_stderr = false});
    ASSERT_TRUE(helper) << helper.error();
    LineReader reader(helper->stdout_read.get());
    auto line = reader.next();
    ASSERT_TRUE(line && *line && (*line)->starts_with("child ")) << "no child was started";
    pid_t child = std::stoi((*line)->substr(6));
    ASSERT_TRUE(helper->signal(SIGKILL));
    ASSERT_TRUE(helper->wait());
    // A missing /proc entry means the child is gone; otherwise the state letter sits two
    // characters past the last ')', since the name in parentheses may itself hold spaces or
    // parentheses. 'Z' counts as ended, merely unreaped.
    auto ended = [child] {
        std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
        std::string text;
        if (!std::getline(stat, text)) return true;
        return text[text.rfind(')') + 2] == 'Z';
    };
    // Polls every 5 ms for up to 20 seconds.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ended() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(ended()) << "the child outlived us";
    // A child that outlived the helper is killed so the test leaves nothing running.
    if (!ended()) ::kill(child, SIGKILL);
    // Ours to reap if this process adopts orphans (an earlier test made it).
    ::waitpid(child, nullptr, WNOHANG);
}

}  // namespace
}  // namespace velmorant
