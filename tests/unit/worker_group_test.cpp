/*
 * Tests WorkerGroup, whose workers start under a name. finish(grace) joins the ones that are done,
 * waits with no limit for Ending::Await workers, and returns the names of the workers still
 * running once the grace has passed. The tests hold workers at a Gate, which is a promise whose
 * shared future several threads can wait on. They also check that a throwing body is reported on
 * stderr without ending other workers, and that workers may start further workers.
 */
#include "base/worker_group.hpp"

#include "../support/captured_output.hpp"

#include <gmock/gmock.h>

#include <atomic>
#include <future>

namespace velmorant {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A gate the test opens; workers wait at it.
struct Gate {
    std::promise<void> opened;
    // Declared after opened, so the promise already exists when its future is taken.
    std::shared_future<void> passed = opened.get_future().share();
    void open() { opened.set_value(); }
    void wait() const { passed.wait(); }
};

TEST(WorkerGroup, FinishJoinsDoneWorkersAwaitsTheAwaitedAndLeavesTheRestAfterTheGrace) {
    auto stuck = std::make_shared<Gate>();  // never opened before the end: an abandoned worker
    auto slow = std::make_shared<Gate>();
    std::atomic<int> awaited_done = 0;
    std::atomic<int> quick_done = 0;
    {
        WorkerGroup group;
        ASSERT_TRUE(group.start("quick", [&] { ++quick_done; }));
        ASSERT_TRUE(group.start("stuck", [stuck] { stuck->wait(); }));
        ASSERT_TRUE(group.start(
            "stop",
            [slow, &awaited_done] {
                slow->wait();
                ++awaited_done;
            },
            WorkerGroup::Ending::Await));

        // finish runs on another thread because it blocks on the awaited worker, and this thread
        // must stay free to open the slow gate.
        std::future<std::vector<std::string>> finished =
            std::async(std::launch::async, [&] { return group.finish(10ms); });
        // The awaited worker holds the end back however long it takes.
        EXPECT_EQ(finished.wait_for(100ms), std::future_status::timeout);
        slow->open();
        // quick has ended and stop is awaited, so only stuck remains after the 10ms grace.
        EXPECT_THAT(finished.get(), ElementsAre("stuck"));
        EXPECT_EQ(awaited_done, 1);
        EXPECT_EQ(quick_done, 1);
        EXPECT_EQ(group.running(), 0u);

        // A finished group starts nothing.
        bool ran = false;
        EXPECT_FALSE(group.start("late", [&] { ran = true; }));
        EXPECT_FALSE(ran);
    }
    // The abandoned worker outlives its group and still ends cleanly.
    stuck->open();
}

TEST(WorkerGroup, AThrowingBodyIsLoggedAndEndsOnlyItsOwnThread) {
    // Capture starts before the group exists, so every failure line reaches err.text().
    testing::CapturedOutput err(STDERR_FILENO);
    std::atomic<int> after = 0;
    {
        WorkerGroup group;
        group.start("failing", [] { throw std::runtime_error("the disk is full"); });
        group.start("odd", [] { throw 42; });
        group.start("fine", [&] { ++after; });
        EXPECT_THAT(group.finish(5s), IsEmpty());
    }
    err.end();
    EXPECT_EQ(after, 1);
    EXPECT_THAT(err.text(), HasSubstr("Velmorant's failing thread failed: the disk is full\n"));
    EXPECT_THAT(err.text(), HasSubstr("Velmorant's odd thread failed\n"));
}

TEST(WorkerGroup, WorkersMayStartWorkersAndDoneOnesAreJoinedAlongTheWay) {
    WorkerGroup group;
    std::atomic<int> ran = 0;
    std::function<void(int)> chain = [&](int left) {
        ++ran;
        if (left > 0) group.start("chain", [&, left] { chain(left - 1); });
    };
    // chain(200) runs once and starts 200 more nested runs, giving the 201 that the loop waits for
    // before finish.
    group.start("chain", [&] { chain(200); });
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (ran < 201 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_THAT(group.finish(5s), IsEmpty());
    EXPECT_EQ(ran, 201);
}

}  // namespace
}  // namespace velmorant
