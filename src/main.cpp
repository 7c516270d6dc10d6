#include "app/startup.hpp"
#include "base/log.hpp"
#include "config/app_context.hpp"
#include "platform/gtk/gtk_platform.hpp"
#include "runtime/launch_arguments.hpp"
#include "runtime/single_instance.hpp"

#include <cstdio>

int main() {
    // What the installer and the release tool run to see that this program
    // starts at all (its libraries load) and which version it is.
    if (velmorant::launch_arguments() == std::vector<std::string>{"--version"}) {
        std::printf("Velmorant %.*s\n", static_cast<int>(velmorant::program_version().size()),
                    velmorant::program_version().data());
        return 0;
    }
    // Before the display is opened: a launch without one still hands over.
    velmorant::SingleInstanceService::claim_early(std::string(velmorant::app_identifier));
    auto platform =
        velmorant::GtkPlatform::create(velmorant::GtkPlatform::page_extensions_beside(velmorant::executable_path()));
    if (!platform) {
        velmorant::log("could not start: {}", platform.error());
        return 1;
    }
    // The run waits for its workers or leaves them refused by the runtime,
    // so the desktop can go with this scope.
    return velmorant::run_app(**platform);
}
