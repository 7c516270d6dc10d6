#include "app/command_line_answer.hpp"
#include "app/startup.hpp"
#include "base/log.hpp"
#include "config/app_context.hpp"
#include "gtk/gtk_platform.hpp"
#include "runtime/launch_arguments.hpp"
#include "runtime/single_instance.hpp"

#include <cstdio>

int main() {
    // Answered before anything else: neither the display nor a running copy.
    if (auto answer = velmorant::command_line_answer(velmorant::launch_arguments())) {
        std::fputs(answer->c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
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
