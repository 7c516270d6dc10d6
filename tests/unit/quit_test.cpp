// A quit ends the run whatever is open: the windows go before the exit
// event, an open alert answers closed, and its asker is released.

#include "runtime/app.hpp"
#include "sim/sim_platform.hpp"
#include "update/update.hpp"

#include <gmock/gmock.h>

#include <atomic>

namespace velmorant {
namespace {

using ::testing::ElementsAre;

TEST(Quit, WhileAnAlertIsOpenEndsTheRunAndReleasesItsAsker) {
    SimPlatform platform(SimPlatform::ClockKind::System);
    platform.alerts().leave_open();
    AppBuilder builder;
    builder.setup([](const AppHandle& app) -> std::expected<void, std::string> {
        WindowBuilder window;
        window.spec.label = "main";
        window.spec.url = "velmorant://localhost/index.html";
        if (auto built = build_window(app, std::move(window)); !built) return std::unexpected(built.error());
        return {};
    });
    App app = builder.build(platform, AppContext{}).value();

    std::atomic<size_t> answered = 99;
    std::vector<std::string> at_exit;  // what the exit event found
    int code = app.run([&](const AppHandle& handle, const RunEvent& event) {
        switch (event.kind) {
        case RunEvent::Kind::Ready:
            handle.spawn("asker", [handle, &answered] {
                answered = ask_user(handle, "Velmorant 0.1.24 is ready", "", {"Restart Now", "Later"}, std::nullopt);
            });
            // Once the alert shows, the desktop asks us to quit.
            handle.spawn("quitter", [&platform] {
                while (platform.alerts().open_count() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                platform.request_quit();
            });
            break;
        case RunEvent::Kind::Exit:
            at_exit.emplace_back(platform.window("main")->visible ? "window shown" : "window hidden");
            at_exit.emplace_back(answered == 99 ? "asker waits" : "asker released");
            break;
        default: break;
        }
    });

    EXPECT_EQ(code, 0);
    EXPECT_THAT(at_exit, ElementsAre("window hidden", "asker waits"));
    EXPECT_EQ(answered, 1u) << "a closed alert answers its last button";
    EXPECT_EQ(platform.alerts().open_count(), 0u);
}

}  // namespace
}  // namespace velmorant
