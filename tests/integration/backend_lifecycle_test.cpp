// One owner per backend run from spawn to reap: restarts one at a time, an
// outdated run changes nothing, the quit waits for every run, what a run
// leaves behind ends with it, and nothing the backend writes grows us
// without bound or ends its session.

#include "backend_fixture.hpp"

#include "app/backend_messages.hpp"

#include <gmock/gmock.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace velmorant::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class Lifecycle : public BackendTest {};

size_t lines_in(const fs::path& file) {
    std::ifstream in(file);
    size_t count = 0;
    for (std::string line; std::getline(in, line);) ++count;
    return count;
}

std::optional<pid_t> holder_of(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        if (line.starts_with("holder ")) return std::stoi(line.substr(7));
    }
    return std::nullopt;
}

TEST_F(Lifecycle, ABurstOfRestartsStartsOneBackendAfterTheOldOneHasEnded) {
    fs::path starts = resources.path() / "starts";
    // Deaf to SIGTERM, so that the first restart's stop lasts until the clock
    // moves on: the rest of the burst comes while it runs, however slowly
    // their threads are scheduled.
    script({"started " + starts.string(), "ignore-term", "err ignoring SIGTERM", ready_line, "hang"});
    start_app(SimPlatform::ClockKind::Manual);
    ManualClock& clock = sim->platform.manual_clock();
    // However the test ends, the stops' checks go by the manual clock.
    AtScopeEnd quit([&] {
        std::future<void> stopped = std::async(std::launch::async, [this] { stop_backend(app(), true); });
        while (stopped.wait_for(1ms) != std::future_status::ready) clock.advance(50ms);
    });
    start_backend(app());
    ASSERT_TRUE(sim->pump_until([&] { return err->contains("ignoring SIGTERM"); }));
    pid_t first = backend_pid();
    uint64_t run = shell().generation.load();

    std::atomic<int> returned = 0;
    std::vector<std::thread> burst;
    burst.reserve(10);
    for (int i = 0; i < 10; ++i) {
        burst.emplace_back([&] {
            restart_backend(app(), Url::parse(start_page));
            ++returned;
        });
    }
    EXPECT_TRUE(poll_until([&] { return returned == 9 && clock.sleepers() == 1; })) << "the burst did not fold";
    script({"started " + starts.string(), ready_line, "hang"});
    while (returned < 10) clock.advance(50ms);
    for (std::thread& thread : burst) thread.join();
    EXPECT_FALSE(running(first));
    EXPECT_EQ(shell().generation.load(), run + 2) << "one stop and one start for the whole burst";
    ASSERT_TRUE(poll_until([&] { return lines_in(starts) == 2; }));
    EXPECT_FALSE(shell().restart_pending.load());
}

TEST_F(Lifecycle, AStoppedRunsMessagesChangeNothing) {
    // Told to stop, the backend says it is ready, and then that it failed.
    script({"term-out " + ready_line.substr(4), "err running", "hang"});
    start_app();
    start_backend(app());
    ASSERT_TRUE(sim->pump_until([&] { return err->contains("running"); }));
    stop_backend(app(), false);
    ASSERT_TRUE(await_runs_ended());
    EXPECT_TRUE(window().navigations.empty());
    EXPECT_FALSE(shell().origin.copy());
}

TEST_F(Lifecycle, TheQuitWaitsForARunThatARestartStillStops) {
    pid_t pid = start_deaf_backend();
    ASSERT_GT(pid, 0);
    ManualClock& clock = sim->platform.manual_clock();
    std::thread restart([this] { restart_backend(app(), std::nullopt); });
    ASSERT_TRUE(poll_until([&] { return clock.sleepers() == 1; }));

    std::future<void> quit = std::async(std::launch::async, [this] { stop_backend(app(), true); });
    EXPECT_EQ(quit.wait_for(200ms), std::future_status::timeout) << "the quit left a stopping backend running";
    EXPECT_TRUE(running(pid));
    while (quit.wait_for(1ms) != std::future_status::ready) clock.advance(50ms);
    restart.join();
    EXPECT_FALSE(running(pid));
    EXPECT_EQ(backend_pid(), -1) << "a backend was started after the quit";
}

TEST_F(Lifecycle, ADescendantThatLeftTheGroupEndsWithTheRun) {
    for (const char* holder : {"fork-holder setsid", "fork-holder pipes setsid deaf"}) {
        script({ready_line, holder, "err dying", "exit 4"});
        if (!sim) start_app();
        size_t before = window().navigations.size();
        start_backend(app());
        ASSERT_TRUE(sim->pump_until([&] { return window().navigations.size() > before + 1; })) << holder;
        ASSERT_TRUE(await_runs_ended()) << holder << ": a reader is held by what the run left";
        std::optional<pid_t> left;
        ASSERT_TRUE(poll_until([&] { return (left = holder_of(out->lines())).has_value(); })) << holder;
        EXPECT_FALSE(running(*left)) << holder;
        out.emplace(STDOUT_FILENO);  // a fresh capture for the next holder's line
    }
}

TEST_F(Lifecycle, BytesThatAreNotUtf8PassThroughAndReadingGoesOn) {
    auto message = run_to_end({"outhex 41ff420a", "errhex c0ffee0a", ready_line, "err after", "exit 3"});
    ASSERT_TRUE(message);
    EXPECT_EQ(*message,
              "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\n"
              "after")
        << "the tail keeps both lines";
    out->end();
    err->end();
    EXPECT_THAT(out->text(), HasSubstr("A\xff"
                                       "B\n"));
    EXPECT_THAT(err->text(), HasSubstr("\xc0\xff\xee\n"));
    EXPECT_THAT(window().navigations, ::testing::Contains("http://127.0.0.1:5000/sign-in"));
}

TEST_F(Lifecycle, AnOverlongLineIsPassedOnInPiecesAndIsNoMessage) {
    const size_t length = 3 * backend_line_limit + 5;
    const std::string failed = R"({"velmorant":"failed","error":"x"})";
    // The message's bytes come after 3 MiB of "a" on the same line.
    auto message =
        run_to_end({"outlong " + std::to_string(length) + " " + failed, "errlong " + std::to_string(length), "exit 2"});
    ASSERT_TRUE(message);
    EXPECT_NE(*message, "x") << "a piece of a long line was taken for a message";
    EXPECT_LE(message->size(), 4096u + 64);
    ASSERT_TRUE(poll_until([&] { return out->text().size() >= length; }));
    std::string passed = out->text();
    EXPECT_EQ(passed.find(std::string(length, 'a') + failed + "\n"), 0u);
}

TEST_F(Lifecycle, AFailureTextIsCutToItsEnd) {
    std::string error = std::string(200 * 1024, 'w') + " the end";
    auto message = run_to_end({R"(out {"velmorant":"failed","error":")" + error + R"("})", "exit 1"});
    ASSERT_TRUE(message);
    EXPECT_LE(message->size(), 4096u + 64);
    EXPECT_THAT(*message, StartsWith("(The first "));
    EXPECT_THAT(*message, ::testing::EndsWith("w the end"));
}

}  // namespace
}  // namespace velmorant::testing
