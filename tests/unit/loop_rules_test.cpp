/*
 * Runs the shared loop-rule checks on the simulated platform with the system clock, its alerts
 * left open.
 */
#include "sim/sim_platform.hpp"

#include "../support/loop_rules.hpp"

namespace velmorant {
namespace {

TEST(SimLoop, KeepsTheSharedLoopRules) {
    SimPlatform platform(SimPlatform::ClockKind::System);
    platform.alerts().leave_open();
    testing::check_loop_rules(platform);
}

}  // namespace
}  // namespace velmorant
