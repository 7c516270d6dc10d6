#pragma once

// The rules of the event loop that both desktops keep, so that a test on
// the simulated one proves the real one. Each desktop's tests run them.

#include "desktop/platform.hpp"

#include <gmock/gmock.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmorant::testing {

// One run of `platform`'s loop, which must not have run before, with an
// alert that is left open (on the simulated desktop the test's script must
// leave it so):
// - `ready` runs before the tasks posted before the loop ran, and those run
//   in their order;
// - quit() lets the current task finish, drops the tasks still queued
//   unrun (destroying them), closes the open alert, which answers closed,
//   and refuses later posts.
inline void check_loop_rules(Platform& platform) {
    std::vector<std::string> order;
    std::optional<AlertAnswer> answer;
    std::optional<AlertAnswer> answer_before_quit;
    bool dropped_ran = false;
    std::weak_ptr<int> dropped_captures;

    platform.post([&] { order.emplace_back("posted first"); });
    platform.post([&] { order.emplace_back("posted second"); });
    platform.run([&] {
        order.emplace_back("ready");
        platform.alerts().show(
            {"Velmorant 0.1.24 is ready", "Restarting takes a few seconds.", {"Restart Now", "Later"}, {}},
            [&](AlertAnswer given) { answer = given; });
        platform.post([&] {
            order.emplace_back("quitting");
            answer_before_quit = answer;
            auto captured = std::make_shared<int>(0);
            dropped_captures = captured;
            platform.post([&dropped_ran, captured] { dropped_ran = true; });
            platform.quit();
            order.emplace_back("the quitting task ends");
        });
    });

    EXPECT_THAT(order,
                ::testing::ElementsAre("ready", "posted first", "posted second", "quitting", "the quitting task ends"));
    EXPECT_FALSE(answer_before_quit) << "the alert answered before anyone did";
    EXPECT_EQ(answer, AlertAnswer::closed());
    EXPECT_FALSE(dropped_ran);
    EXPECT_TRUE(dropped_captures.expired()) << "a dropped task was kept";
    bool late_ran = false;
    EXPECT_FALSE(platform.post([&] { late_ran = true; }));
    EXPECT_FALSE(late_ran);
}

}  // namespace velmorant::testing
