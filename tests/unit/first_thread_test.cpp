#include "base/thread.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

namespace velmorant {
namespace {

// GTK's entry points stop the process off this thread: it must be the one
// the tests (and the program) start on, and no other.
TEST(FirstThread, IsTheThreadTheProcessStartedOnOnly) {
    EXPECT_TRUE(on_first_thread());
    bool elsewhere = true;
    std::thread([&] { elsewhere = on_first_thread(); }).join();
    EXPECT_FALSE(elsewhere);
}

// The environment is written only while no other thread can read it.
TEST(OnlyThread, IsFalseWhileAnotherThreadRunsAndTrueInAProcessOfOne) {
    std::promise<void> release;
    std::thread other([ended = release.get_future()]() mutable { ended.wait(); });
    EXPECT_FALSE(only_thread());
    release.set_value();
    other.join();
    // A forked child has its parent's calling thread only.
    EXPECT_EXIT(std::_Exit(only_thread() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace velmorant
