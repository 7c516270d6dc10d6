#include "base/thread.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace velmorant
