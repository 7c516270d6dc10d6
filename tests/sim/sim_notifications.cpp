/*
 * Plays the notification centre for the runtime. Authorization requests and settings reads both go
 * through ask(), which counts them and, as the script says, answers at once on the caller's
 * thread, keeps the completion in a queue for its kind, or drops it. The test later answers kept
 * completions with answer_permission_requests() or answer_settings_reads(). add() records requests
 * unless the script names an error, and click() posts the installed handler to the platform's
 * loop. One mutex guards the script, counts, queues and handler, and is released before any
 * completion or handler runs.
 */
#include "sim/sim_notifications.hpp"

#include "sim/sim_platform.hpp"

#include <utility>

namespace velmorant {

void SimNotifications::script(Script script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
}

template <class Value>
void SimNotifications::ask(Questions<Value>& questions, Answer Script::*answer, Value Script::*value,
                           std::function<void(Value)> done) {
    // The member pointers pick which script fields apply, so one body serves both kinds; both
    // fields are read under one lock so a concurrent script() call cannot mix old and new values.
    Answer scripted;
    Value given;
    {
        std::lock_guard lock(mutex_);
        ++questions.asked;
        scripted = script_.*answer;
        given = script_.*value;
        // The completion joins the queue under the same lock that counted the question, so an
        // answer_kept() running at once cannot miss it.
        if (scripted == Answer::Never) {
            questions.kept.push_back(std::move(done));
            return;
        }
    }
    // Release falls through here: done is destroyed uncalled, so the question is counted but never
    // answered.
    if (scripted == Answer::Now) done(given);
}

template <class Value>
void SimNotifications::answer_kept(Questions<Value>& questions, Value value) {
    std::vector<std::function<void(Value)>> kept;
    {
        std::lock_guard lock(mutex_);
        // Swapping out the whole queue means completions that ask again while running join a fresh
        // queue and wait for the next answer call.
        kept.swap(questions.kept);
    }
    for (auto& done : kept) done(value);
}

template <class Value>
int SimNotifications::asked(const Questions<Value>& questions) const {
    std::lock_guard lock(mutex_);
    return questions.asked;
}

void SimNotifications::request_authorization(std::function<void(bool granted)> done) {
    ask(permission_requests_, &Script::permission_answer, &Script::grant, std::move(done));
}

void SimNotifications::read_authorization(std::function<void(NotificationAuthorization)> done) {
    ask(settings_reads_, &Script::settings_answer, &Script::authorization, std::move(done));
}

void SimNotifications::add(NotificationRequest request, std::function<void(std::optional<std::string>)> done) {
    std::optional<std::string> error;
    {
        std::lock_guard lock(mutex_);
        // An error leaves delivered_ unchanged; either way done runs once, after the lock is
        // released.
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
    // The handler is read again when the posted task runs, so one installed in between is the one
    // called.
    if (!has_click_handler()) return false;
    // The answer is the post's result, so a platform refusing posts also gives false.
    return platform_.post([this, identifier] {
        std::function<void(const std::string&)> on_click;
        {
            std::lock_guard lock(mutex_);
            on_click = on_click_;
        }
        on_click(identifier);
    });
}

void SimNotifications::answer_permission_requests(bool granted) { answer_kept(permission_requests_, granted); }

void SimNotifications::answer_settings_reads(NotificationAuthorization authorization) {
    answer_kept(settings_reads_, authorization);
}

int SimNotifications::permission_requests() const { return asked(permission_requests_); }

int SimNotifications::settings_reads() const { return asked(settings_reads_); }

std::vector<NotificationRequest> SimNotifications::delivered() const {
    std::lock_guard lock(mutex_);
    return delivered_;
}

bool SimNotifications::has_click_handler() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(on_click_);
}

}  // namespace velmorant
