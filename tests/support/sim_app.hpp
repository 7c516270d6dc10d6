#pragma once

// An application on the simulated desktop with the shell's records, for
// tests that play the main thread themselves.

#include "app/backend_supervisor.hpp"
#include "app/desktop_programs.hpp"
#include "app/main_window_actions.hpp"
#include "app/main_window_service.hpp"
#include "app/notification_environment.hpp"
#include "app/shell.hpp"
#include "mail_menu/mailto.hpp"
#include "notch/notch_state.hpp"
#include "runtime/app.hpp"
#include "sim/sim_platform.hpp"
#include "update/update_environment.hpp"
#include "update/updates.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace velmorant::testing {

inline constexpr const char* start_page = "velmorant://localhost/index.html";

class SimApp {
public:
    explicit SimApp(SimPlatform::ClockKind clock = SimPlatform::ClockKind::Manual, BackendLocation location = {})
        : platform(clock) {
        AppBuilder builder;
        builder.manage(shell_);
        builder.manage(std::make_shared<BackendLocation>(std::move(location)));
        builder.manage(programs_);
        builder.manage(make_main_window_service());
        builder.manage(make_notification_environment());
        builder.manage(std::make_shared<PendingMailto>());
        builder.manage(std::make_shared<PageSheet>());
        builder.manage(std::make_shared<NotchCell>());
        builder.manage(updates);
        builder.manage(update_environment);
        app_.emplace(builder.build(platform, AppContext{}).value());
    }

    ~SimApp() {
        // Window work still queued holds windows; run it before they go.
        platform.run_until_idle();
    }

    AppHandle handle() const { return app_->handle(); }
    Shell& shell() { return *shell_; }
    DesktopPrograms& programs() { return *programs_; }

    // Builds the window "main" on `url`, loads it, and records it as the
    // start page as the main window does.
    SimWindow& open_main_window(const std::string& url = start_page) {
        WindowBuilder builder;
        builder.spec.label = std::string(main_window_label);
        builder.spec.url = url;
        builder.spec.visible = false;
        auto window = build_window(handle(), std::move(builder));
        if (!window) throw std::runtime_error(window.error());
        platform.run_until_idle();
        shell_->page.set(Url::parse(url));
        return *platform.window(std::string(main_window_label));
    }

    SimWindow& main_window() { return *platform.window(std::string(main_window_label)); }

    // Pumps the main thread until `done` holds or `timeout` has passed.
    template <class Predicate>
    bool pump_until(Predicate done, std::chrono::seconds timeout = std::chrono::seconds(20)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            platform.run_until_idle();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    SimPlatform platform;
    std::shared_ptr<Updates> updates = std::make_shared<Updates>();
    std::shared_ptr<UpdateEnvironment> update_environment =
        std::make_shared<UpdateEnvironment>(default_update_environment());

private:
    std::shared_ptr<Shell> shell_ = std::make_shared<Shell>();
    std::shared_ptr<DesktopPrograms> programs_ = std::make_shared<DesktopPrograms>();
    std::optional<App> app_;
};

}  // namespace velmorant::testing
