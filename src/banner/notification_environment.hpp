#pragma once

#include "runtime/app.hpp"

#include "banner/banner.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>

namespace velmorant {

// Notifications on their way to the desktop, from the permission question
// to the server's answer. Bounded, so a flood of new mail never piles up
// calls on the bus: the rest wait, a later one under the same identifier
// taking the place of the earlier. Any thread.
struct NotificationPostings {
    static constexpr size_t max_in_flight = 8;
    // Beyond this many waiting, the oldest is dropped: a flood's first mails
    // are long stale by then.
    static constexpr size_t max_waiting = 64;

    std::mutex mutex;
    size_t in_flight = 0;
    std::deque<Banner> waiting;
    // What the log last said, so a repeated state is not said again.
    enum class Said { Nothing, Refused, Outside };
    std::atomic<Said> said{Said::Nothing};
};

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

    std::shared_ptr<NotificationPostings> postings = std::make_shared<NotificationPostings>();
};

}  // namespace velmorant
