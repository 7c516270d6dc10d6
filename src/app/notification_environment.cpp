/*
 * Builds the notifications' environment record, whose bundle test calls the program's
 * in_app_bundle with no arguments.
 */
#include "app/notification_environment.hpp"

#include "app/startup.hpp"

namespace velmorant {

std::shared_ptr<NotificationEnvironment> make_notification_environment() {
    return std::make_shared<NotificationEnvironment>(NotificationEnvironment{
        .in_app_bundle = [] { return in_app_bundle(); },
    });
}

}  // namespace velmorant
