/*
 * Checks that a reopen event and a second launch both bring the main window forward, and that only
 * the final exit event stops the backend.
 */
#include "app/startup.hpp"

#include "../support/sim_app.hpp"

#include <gtest/gtest.h>

namespace velmorant {
namespace {

using testing::SimApp;

const std::vector<std::string> shown = {"unminimize", "show", "focus"};

// Both a reopen and a second launch unminimize, show and focus the main window, in that order; the
// second launch's argument does not navigate it.
TEST(RunEvents, ReopenAndASecondLaunchShowTheMainWindow) {
    SimApp sim;
    SimWindow& window = sim.open_main_window();
    window.minimized = true;
    handle_run_event(sim.handle(), RunEvent::of(RunEvent::Kind::Reopen));
    EXPECT_EQ(window.calls, shown);
    EXPECT_FALSE(window.minimized);

    window.calls.clear();
    on_second_instance(sim.handle(), {"mailto:someone@example.test"}, "/tmp");
    EXPECT_EQ(window.calls, shown);
    EXPECT_TRUE(window.navigations.empty());
}

TEST(RunEvents, ExitStopsTheBackendForGood) {
    SimApp sim;
    sim.open_main_window();
    handle_run_event(sim.handle(), RunEvent::of(RunEvent::Kind::ExitRequested));
    // ExitRequested alone leaves the shell running; only Exit starts the stop.
    EXPECT_FALSE(sim.shell().quitting.load());
    handle_run_event(sim.handle(), RunEvent::of(RunEvent::Kind::Exit));
    // The stop runs on a worker of its own.
    EXPECT_TRUE(sim.pump_until([&] { return sim.shell().quitting.load(); }));
    EXPECT_EQ(sim.shell().generation.load(), 0u);
}

}  // namespace
}  // namespace velmorant
