#include "app/startup.hpp"
#include "base/log.hpp"
#include "platform/gtk/gtk_platform.hpp"

int main() {
    auto platform = velmorant::GtkPlatform::create();
    if (!platform) {
        velmorant::log("Velmorant could not start: {}", platform.error());
        return 1;
    }
    return velmorant::run_app(**platform);
}
