/*
 * Simulates the desktop's notification centre for tests, answering each call from the script last
 * given to script(). A permission request or settings read answered Now completes at once, one
 * answered Never is kept until the test calls answer_permission_requests or answer_settings_reads,
 * and any other answer leaves the completion uncalled and unkept. Requests, reads and delivered
 * notifications are counted under one mutex. Clicks are posted to the simulated platform, so the
 * handler runs on the loop thread.
 */
#include "platform/sim/sim_notifications.hpp"

#include "platform/sim/sim_platform.hpp"

#include <utility>

namespace velmorant {

void SimNotifications::script(Script script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
}

void SimNotifications::request_authorization(std::function<void(bool granted)> done) {
    // The script is copied under the lock and `done` is called only after the lock is released, so
    // a completion that calls back into this object does not block on the non-recursive mutex_.
    Answer answer;
    bool grant;
    {
        std::lock_guard lock(mutex_);
        ++permission_requests_;
        answer = script_.permission_answer;
        grant = script_.grant;
        if (answer == Answer::Never) kept_permission_requests_.push_back(std::move(done));
    }
    if (answer == Answer::Now) done(grant);
}

void SimNotifications::read_authorization(std::function<void(NotificationAuthorization)> done) {
    Answer answer;
    NotificationAuthorization authorization;
    {
        std::lock_guard lock(mutex_);
        ++settings_reads_;
        answer = script_.settings_answer;
        authorization = script_.authorization;
        if (answer == Answer::Never) kept_settings_reads_.push_back(std::move(done));
    }
    if (answer == Answer::Now) done(authorization);
}

void SimNotifications::add(NotificationRequest request, std::function<void(std::optional<std::string>)> done) {
    std::optional<std::string> error;
    {
        std::lock_guard lock(mutex_);
        // A scripted add_error refuses the notification: it is not recorded in delivered_, and
        // `done` gets the error; without one, `done` gets nullopt.
        error = script_.add_error;
        if (!error) delivered_.push_back(std::move(request));
    }
    done(std::move(error));
}

void SimNotifications::set_click_handler(std::function<void(const std::string&)> on_click) {
    std::lock_guard lock(mutex_);
    on_click_ = std::move(on_click);
}

bool SimNotifications::click(const std::string& identifier) {
    // Without a handler no task is posted and the click answers false; otherwise the answer is
    // whether the platform took the task, which is false after quit() or while posts are failing.
    if (!has_click_handler()) return false;
    return platform_.post([this, identifier] {
        std::function<void(const std::string&)> on_click;
        {
            std::lock_guard lock(mutex_);
            // The handler is read again when the task runs, so a handler set between the click and
            // the run is the one called.
            on_click = on_click_;
        }
        on_click(identifier);
    });
}

void SimNotifications::answer_permission_requests(bool granted) {
    std::vector<std::function<void(bool)>> kept;
    {
        std::lock_guard lock(mutex_);
        // Swapping the kept completions out first means each is called outside the lock, and a
        // completion that makes a new Never request has it kept for the next answer rather than
        // answered by this loop.
        kept.swap(kept_permission_requests_);
    }
    for (auto& done : kept) done(granted);
}

void SimNotifications::answer_settings_reads(NotificationAuthorization authorization) {
    std::vector<std::function<void(NotificationAuthorization)>> kept;
    {
        std::lock_guard lock(mutex_);
        kept.swap(kept_settings_reads_);
    }
    for (auto& done : kept) done(authorization);
}

int SimNotifications::permission_requests() const {
    std::lock_guard lock(mutex_);
    return permission_requests_;
}

int SimNotifications::settings_reads() const {
    std::lock_guard lock(mutex_);
    return settings_reads_;
}

std::vector<NotificationRequest> SimNotifications::delivered() const {
    std::lock_guard lock(mutex_);
    return delivered_;
}

bool SimNotifications::has_click_handler() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(on_click_);
}

}  // namespace velmorant
