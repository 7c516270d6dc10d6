#include "runtime/single_instance.hpp"
#include "process_fixture.hpp"
#include "scoped_environment.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <poll.h>
#include <set>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>

namespace velmorant {
namespace {

using namespace std::chrono_literals;
using testing::program_path;
using testing::read_line_within;
using testing::wait_within;

class SingleInstance : public ::testing::Test {
protected:
    // `stop_when`: the quit of this launch waits until that file exists.
    ChildProcess launch(std::vector<std::string> args = {}, bool pipe_stderr = false, std::string stop_when = "") {
        std::vector<std::pair<std::string, std::string>> env = {{"XDG_RUNTIME_DIR", runtime_dir.path().string()}};
        if (!stop_when.empty()) env.emplace_back("PROBE_STOP_WHEN", std::move(stop_when));
        auto child = spawn_process({.program = program_path("single_instance_probe"),
                                    .args = std::move(args),
                                    .env = std::move(env),
                                    .pipe_stderr = pipe_stderr});
        EXPECT_TRUE(child.has_value()) << child.error();
        return std::move(*child);
    }

    static bool exited_zero(std::optional<int> status) {
        return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    }
    static bool exited_one(std::optional<int> status) {
        return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 1;
    }

    // All that a launch wrote to a piped stream.
    static std::string rest_of(int fd) {
        std::string all;
        while (auto line = read_line_within(fd, 10s)) all += *line + "\n";
        return all;
    }

    // The meeting place of a copy that the test plays itself: its lock held
    // and its socket listening (both empty when they could not be made).
    struct HeldPlace {
        UniqueFd lock;
        UniqueFd listener;
        std::string socket_path;
    };
    HeldPlace hold_the_place() const {
        HeldPlace place;
        std::string folder = runtime_dir.path().string() + "/app.velmorant.desktop";
        if (::mkdir(folder.c_str(), 0700) != 0) return place;
        place.lock.reset(::open((folder + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (::flock(place.lock.get(), LOCK_EX | LOCK_NB) != 0) place.lock.reset();
        place.socket_path = folder + "/socket";
        sockaddr_un address{.sun_family = AF_UNIX, .sun_path = {}};
        std::copy(place.socket_path.begin(), place.socket_path.end(), address.sun_path);
        place.listener.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (::bind(place.listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(place.listener.get(), 1) != 0)
            place.listener.reset();
        return place;
    }

    testing::TempFolder runtime_dir;
};

TEST_F(SingleInstance, ASecondLaunchHandsItsArgumentsToTheFirstAndEnds) {
    ChildProcess first = launch({"mailto:first@example.com", "/tmp/not-a-url"});
    ASSERT_EQ(read_line_within(first.stdout_read.get(), 10s), "first");
    EXPECT_EQ(read_line_within(first.stdout_read.get(), 10s), "opened mailto:first@example.com");

    ChildProcess second = launch({"mailto:someone@example.com", "--verbose", "https://example.com/"});
    // How soon it ends is measured in bench/; here that it does, by itself.
    EXPECT_TRUE(exited_zero(wait_within(second, 30s))) << "a second launch ends";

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
    copies.reserve(6);
    for (int i = 0; i < 6; ++i) copies.push_back(launch());

    // Each copy either says it is the first or hands over and exits 0.
    std::vector<int> outcome(copies.size(), 0);  // 0 open, 1 first, 2 handed over, 3 failed
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::ranges::count(outcome, 0) > 0 && std::chrono::steady_clock::now() < deadline) {
        for (size_t i = 0; i < copies.size(); ++i) {
            if (outcome[i] != 0) continue;
            if (read_line_within(copies[i].stdout_read.get(), 1ms) == "first")
                outcome[i] = 1;
            else if (auto status = copies[i].try_wait(); status && *status)
                outcome[i] = exited_zero(**status) ? 2 : 3;
        }
    }
    EXPECT_EQ(std::ranges::count(outcome, 1), 1);
    EXPECT_EQ(std::ranges::count(outcome, 2), 5);
    auto first = std::ranges::find(outcome, 1);
    ASSERT_NE(first, outcome.end());
    ChildProcess& running = copies[static_cast<size_t>(first - outcome.begin())];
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

// A running copy that holds the lock and the socket but never answers.
TEST_F(SingleInstance, AMuteRunningCopyEndsALaunchWithAClearLine) {
    HeldPlace place = hold_the_place();
    ASSERT_TRUE(place.lock && place.listener);
    UniqueFd& listener = place.listener;

    // First one that takes the connection and says nothing, then one that
    // does not even take it.
    for (bool accepts : {true, false}) {
        UniqueFd held;
        std::thread taker;
        if (accepts)
            taker = std::thread([&] { held.reset(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC)); });
        ChildProcess launch_ = launch({"mailto:a@example.com"}, true);
        auto status = wait_within(launch_, 20s);
        if (taker.joinable()) taker.join();
        EXPECT_TRUE(exited_one(status)) << "accepts: " << accepts;
        EXPECT_EQ(rest_of(launch_.stdout_read.get()), "") << "it must not run as a second copy";
        EXPECT_THAT(rest_of(launch_.stderr_read.get()),
                    ::testing::HasSubstr("Velmorant could not hand this launch to its running copy: "
                                         "the running copy does not answer\n"));
        // What the refused launches left queued is taken away.
        for (pollfd waiting{listener.get(), POLLIN, 0}; ::poll(&waiting, 1, 0) > 0;) {
            UniqueFd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        }
    }
}

// A copy on its way out closes its socket before it lets go of its lock: a
// launch it closes on without an answer takes over once the lock is free.
TEST_F(SingleInstance, ALaunchTheLeavingCopyClosesOnWithoutAnAnswerTakesOver) {
    HeldPlace place = hold_the_place();
    ASSERT_TRUE(place.lock && place.listener);
    UniqueFd& lock = place.lock;
    UniqueFd& listener = place.listener;

    ChildProcess launch_ = launch({}, true);
    // The leaving copy: it closes the launch's connection unanswered, then
    // its listener and socket, and last its lock.
    UniqueFd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    listener.reset();
    ::unlink(place.socket_path.c_str());
    lock.reset();

    EXPECT_EQ(read_line_within(launch_.stdout_read.get(), 30s), "first") << rest_of(launch_.stderr_read.get());
    launch_.stdin_write.reset();
    EXPECT_TRUE(exited_zero(wait_within(launch_, 10s)));
}

// The claim lasts until the copy has stopped what it runs: a launch while
// it quits waits, and then runs as the only copy.
TEST_F(SingleInstance, ALaunchWhileTheCopyQuitsWaitsUntilItHasStopped) {
    testing::TempFolder stop;
    const std::string stopped = (stop.path() / "stopped").string();
    ChildProcess first = launch({}, false, stopped);
    ASSERT_EQ(read_line_within(first.stdout_read.get(), 10s), "first");
    first.stdin_write.reset();  // it quits, and stops once `stopped` exists
    ASSERT_EQ(read_line_within(first.stdout_read.get(), 10s), "quitting");
    ChildProcess second = launch({}, true);
    EXPECT_THAT(read_line_within(second.stderr_read.get(), 30s).value_or(""),
                ::testing::HasSubstr("Velmorant waits for its running copy to finish quitting"));
    EXPECT_EQ(read_line_within(second.stdout_read.get(), 300ms), std::nullopt) << "two copies ran at once";
    std::ofstream{stopped}.flush();
    ASSERT_EQ(read_line_within(second.stdout_read.get(), 30s), "first") << rest_of(second.stderr_read.get());
    EXPECT_EQ(read_line_within(first.stdout_read.get(), 10s), "stopped");
    EXPECT_TRUE(exited_zero(wait_within(first, 10s)));
    second.stdin_write.reset();
    EXPECT_TRUE(exited_zero(wait_within(second, 10s)));
}

// A launch that gave up on a copy that did not answer (it was stopped) has
// ended with a failure; the copy, resumed, does not act on it.
TEST_F(SingleInstance, AHandOverThatFailedIsNotActedOnWhenTheCopyResumes) {
    ChildProcess first = launch();
    ASSERT_EQ(read_line_within(first.stdout_read.get(), 10s), "first");
    ASSERT_TRUE(first.signal(SIGSTOP));
    ChildProcess second = launch({"given-up"});
    EXPECT_TRUE(exited_one(wait_within(second, 30s)));
    ASSERT_TRUE(first.signal(SIGCONT));
    ChildProcess third = launch({"taken"});
    EXPECT_TRUE(exited_zero(wait_within(third, 10s)));
    auto told = read_line_within(first.stdout_read.get(), 10s);
    ASSERT_TRUE(told);
    EXPECT_TRUE(told->ends_with(" taken")) << *told;
    first.stdin_write.reset();
    EXPECT_TRUE(exited_zero(wait_within(first, 10s)));
}

TEST_F(SingleInstance, AHandOverTooLargeForTheRunningCopyIsRefused) {
    ChildProcess first = launch();
    ASSERT_EQ(read_line_within(first.stdout_read.get(), 10s), "first");

    // More than the running copy takes (1 MiB), within what one launch may carry.
    std::vector<std::string> long_arguments(9, std::string(127000, 'x'));
    ChildProcess large = launch(long_arguments, true);
    EXPECT_TRUE(exited_one(wait_within(large, 20s)));
    EXPECT_EQ(rest_of(large.stdout_read.get()), "") << "it must not run as a second copy";
    EXPECT_THAT(rest_of(large.stderr_read.get()),
                ::testing::HasSubstr("Velmorant could not hand this launch to its running copy: "
                                     "the running copy refused it: its arguments are too long\n"));
    EXPECT_EQ(read_line_within(first.stdout_read.get(), 300ms), std::nullopt);

    // The running copy goes on taking launches.
    ChildProcess next = launch({"--again"});
    EXPECT_TRUE(exited_zero(wait_within(next, 10s)));
    auto told = read_line_within(first.stdout_read.get(), 10s);
    EXPECT_TRUE(told && told->ends_with(" --again")) << told.value_or("<nothing>");
    first.stdin_write.reset();
    EXPECT_TRUE(exited_zero(wait_within(first, 10s)));
}

// The numbers of this process's open descriptors.
std::set<int> open_descriptors() {
    std::set<int> fds;
    DIR* dir = ::opendir("/proc/self/fd");
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != ::dirfd(dir)) fds.insert(std::atoi(entry->d_name));
    }
    ::closedir(dir);
    return fds;
}

TEST_F(SingleInstance, AClaimThatCannotMakeItsWakePipeFailsCleanly) {
    testing::ScopedEnvironment environment;
    environment.set("XDG_RUNTIME_DIR", runtime_dir.path().string());
    // Room for the lock and the socket, and for one end of the pipe only.
    std::set<int> used = open_descriptors();
    int free_numbers = 0, limit = 0;
    for (int fd = 0; free_numbers < 3; ++fd) {
        if (!used.contains(fd)) ++free_numbers;
        limit = fd + 1;
    }
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit tight{static_cast<rlim_t>(limit), before.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    auto claimed = SingleInstanceService::claim("app.velmorant.test", LaunchMessage{});
    ::setrlimit(RLIMIT_NOFILE, &before);

    ASSERT_FALSE(claimed.has_value());
    EXPECT_FALSE(claimed.error().another_copy_runs);
    EXPECT_THAT(claimed.error().text, ::testing::StartsWith("pipe2: "));
    EXPECT_EQ(open_descriptors(), used);
}

}  // namespace
}  // namespace velmorant
