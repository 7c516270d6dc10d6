#include "update/update_shell.hpp"

#include "runtime/launch_arguments.hpp"

namespace velmorant {

UpdateShell default_update_shell() {
    return UpdateShell{
        .executable_path = [] { return executable_path(); },
        .make_updater =
            [](const AppHandle& app, std::chrono::seconds timeout) {
                return Updater::build(updater_settings(app.context().config), app.package_info().version,
                                      UpdaterOptions{.request_timeout = timeout, .ca_file = {}, .target = "linux-x86_64"});
            },
    };
}

}  // namespace velmorant
