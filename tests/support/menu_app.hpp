#pragma once

// An application on the simulated desktop with the program's own context and
// the shell's records, for the menu tests, which play the main thread.

#include "app/backend_supervisor.hpp"
#include "app/main_window_service.hpp"
#include "app/notification_environment.hpp"
#include "app/shell.hpp"
#include "config/app_context.hpp"
#include "runtime/app.hpp"
#include "sim/sim_platform.hpp"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace velmorant::testing {

class MenuApp {
public:
    MenuApp() {
        AppBuilder builder;
        builder.manage(std::make_shared<Shell>());
        builder.manage(std::make_shared<BackendLocation>());
        builder.manage(make_main_window_service());
        builder.manage(make_notification_environment());
        app_.emplace(builder.build(platform, build_app_context()).value());
    }

    ~MenuApp() { platform.run_until_idle(); }

    AppHandle handle() const { return app_->handle(); }
    App& app() { return *app_; }
    SimMenus& menus() { return platform.menus(); }

    // Builds a window with `label`, as the main window would be, and lets
    // it load its page.
    SimWindow& open_window(const std::string& label = "main") {
        WindowBuilder builder;
        builder.spec.label = label;
        builder.spec.url = "velmorant://localhost/index.html";
        builder.spec.visible = false;
        auto window = build_window(handle(), std::move(builder));
        if (!window) throw std::runtime_error(window.error());
        platform.run_until_idle();
        return *platform.window(label);
    }

    SimPlatform platform;

private:
    std::optional<App> app_;
};

}  // namespace velmorant::testing
