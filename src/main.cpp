#include "app/startup.hpp"
#include "base/log.hpp"
#include "platform/gtk/gtk_platform.hpp"

int main() {
    auto platform = velmorant::GtkPlatform::create();
    if (!platform) {
        velmorant::log("Velmorant could not start: {}", platform.error());
        return 1;
    }
    // The desktop stays until the process ends: threads that outlive the
    // event loop may still post to it.
    velmorant::GtkPlatform& desktop = *platform->release();
    return velmorant::run_app(desktop);
}
