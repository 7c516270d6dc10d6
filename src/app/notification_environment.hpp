#pragma once

#include "banner/notification_environment.hpp"

#include <memory>

namespace velmorant {

// The program's side of notifications: the bundle test. Registered before
// the build.
std::shared_ptr<NotificationEnvironment> make_notification_environment();

}  // namespace velmorant
