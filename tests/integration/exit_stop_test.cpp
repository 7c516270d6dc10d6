// The exit event leaves the backend's stop to a worker: the main thread
// returns at once, and the end of the run waits until the backend is gone.

#include "backend_fixture.hpp"

#include "app/startup.hpp"

#include <gmock/gmock.h>

#include <future>

namespace velmorant::testing {
namespace {

using namespace std::chrono_literals;

class ExitStop : public BackendTest {};

TEST_F(ExitStop, TheExitEventReturnsAtOnceAndTheEndOfTheRunAwaitsADeafBackend) {
    pid_t pid = start_deaf_backend();
    ASSERT_GT(pid, 0);
    ManualClock& clock = sim->platform.manual_clock();

    handle_run_event(app(), RunEvent::of(RunEvent::Kind::Exit));
    // The backend still runs: its stop waits on the clock, off this thread.
    ASSERT_TRUE(poll_until([&] { return clock.sleepers() == 1; }));
    EXPECT_TRUE(running(pid));

    std::future<void> ended = std::async(std::launch::async, [this] { sim.reset(); });
    EXPECT_EQ(ended.wait_for(100ms), std::future_status::timeout) << "the run ended before the backend";
    EXPECT_TRUE(running(pid));
    clock.advance(5s);
    ASSERT_EQ(ended.wait_for(20s), std::future_status::ready);
    EXPECT_FALSE(running(pid));
    EXPECT_TRUE(err->contains("Velmorant is quitting"));
}

}  // namespace
}  // namespace velmorant::testing
