/*
 * Checks that an object wrapped by main_thread_owned is destroyed on the main thread whichever
 * thread drops the last reference; a Witness records the destroying thread.
 */
#include "gtk/main_thread_owned.hpp"
#include "gui_fixture.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace velmorant::gui {
namespace {

// Records where it went.
struct Witness {
    std::optional<std::thread::id>* gone_on;
    ~Witness() { *gone_on = std::this_thread::get_id(); }
};

TEST(MainThreadOwned, GoesOnTheMainThreadWhicheverThreadReleasesItLast) {
    ASSERT_TRUE(start_gtk());
    const std::thread::id main = std::this_thread::get_id();
    // When true, the worker waits for the promise, so it drops its copy after the main thread
    // does; when false, it is joined first, so the main thread releases last.
    for (bool worker_last : {true, false}) {
        std::optional<std::thread::id> gone_on;
        auto held = main_thread_owned(std::make_unique<Witness>(&gone_on));
        std::promise<void> main_let_go;
        std::thread worker(
            [copy = std::shared_ptr<Witness>(held), worker_last, let_go = main_let_go.get_future()]() mutable {
                if (worker_last) let_go.wait();
                copy.reset();
            });
        if (!worker_last) worker.join();
        held.reset();
        // While the worker still holds its copy, the main thread's reset must not destroy the
        // Witness.
        EXPECT_FALSE(worker_last && gone_on) << "released while the worker held it";
        main_let_go.set_value();
        if (worker.joinable()) worker.join();
        // The destruction is only seen after pumping the GLib loop.
        ASSERT_TRUE(pump_until([&] { return gone_on.has_value(); }, 30s)) << "never released";
        EXPECT_EQ(*gone_on, main) << (worker_last ? "released by the worker" : "released by the main thread");
    }
}

}  // namespace
}  // namespace velmorant::gui
