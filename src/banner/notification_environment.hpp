#pragma once

#include "runtime/app.hpp"

#include <chrono>
#include <cstdint>
#include <string_view>

namespace velmorant {

// What notifications ask of the program around them, registered by the
// program as a managed record before the application is built, so that this
// module needs nothing above the runtime. Any thread.
struct NotificationEnvironment {
    // Whether the program runs from its application bundle: only then does
    // it talk to the notification centre.
    bool (*in_app_bundle)() = nullptr;

    // How long notification_status waits for the user's answer to the
    // permission request, and for the settings.
    std::chrono::milliseconds permission_answer_limit = std::chrono::seconds(120);
    std::chrono::milliseconds settings_limit = std::chrono::seconds(3);
};

}  // namespace velmorant
