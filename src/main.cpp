#include "app/startup.hpp"
#include "base/log.hpp"
#include "platform/gtk/gtk_platform.hpp"

int main() {
    auto platform = velmorant::GtkPlatform::create();
    if (!platform) {
        velmorant::log("could not start: {}", platform.error());
        return 1;
    }
    // The run waits for its workers or leaves them refused by the runtime,
    // so the desktop can go with this scope.
    return velmorant::run_app(**platform);
}
