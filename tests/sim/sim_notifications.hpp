#pragma once

#include "desktop/notifications.hpp"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmorant {

class SimPlatform;

// A simulated notification centre. It answers at once, on the calling thread,
// as the test scripted it, or keeps the completion for the test to call or
// release later; it records every request it was given. The desktop's side
// may be called from any thread, the test's side from the test thread.
class SimNotifications final : public NotificationCenter {
public:
    explicit SimNotifications(SimPlatform& platform) : platform_(platform) {}

    // --- NotificationCenter ---
    void request_authorization(std::function<void(bool granted)> done) override;
    void read_authorization(std::function<void(NotificationAuthorization)> done) override;
    void add(NotificationRequest request, std::function<void(std::optional<std::string> error)> done) override;
    void set_click_handler(std::function<void(const std::string& identifier)> on_click) override;

    // --- the script ---
    enum class Answer { Now, Never, Release };  // Never keeps the completion, Release drops it uncalled
    struct Script {
        Answer permission_answer = Answer::Now;
        bool grant = true;
        Answer settings_answer = Answer::Now;
        NotificationAuthorization authorization = NotificationAuthorization::Authorized;
        std::optional<std::string> add_error = std::nullopt;  // refuses every request with this text
    };
    void script(Script script);

    // --- the test plays the user and the desktop ---

    // Clicks a notification with `identifier`, as the desktop would: the
    // handler runs on the main thread. False when no handler is installed.
    bool click(const std::string& identifier);
    // Answers the permission requests kept so far with `granted`.
    void answer_permission_requests(bool granted);
    // Answers the settings reads kept so far.
    void answer_settings_reads(NotificationAuthorization authorization);

    // --- what happened ---
    int permission_requests() const;
    int settings_reads() const;
    std::vector<NotificationRequest> delivered() const;
    bool has_click_handler() const;

private:
    // One kind of question the desktop is asked: how often, and the
    // completions kept for the test.
    template <class Value>
    struct Questions {
        int asked = 0;
        std::vector<std::function<void(Value)>> kept;
    };

    // Counts the question, then answers it with the script's `answer` and
    // `value`: at once, kept, or dropped uncalled.
    template <class Value>
    void ask(Questions<Value>& questions, Answer Script::*answer, Value Script::*value,
             std::function<void(Value)> done);
    // Answers every kept question of the kind with `value`.
    template <class Value>
    void answer_kept(Questions<Value>& questions, Value value);
    template <class Value>
    int asked(const Questions<Value>& questions) const;

    SimPlatform& platform_;
    mutable std::mutex mutex_;
    Script script_;
    Questions<bool> permission_requests_;
    Questions<NotificationAuthorization> settings_reads_;
    std::vector<NotificationRequest> delivered_;
    std::function<void(const std::string&)> on_click_;
};

}  // namespace velmorant
