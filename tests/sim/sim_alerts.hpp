#pragma once

#include "desktop/alerts.hpp"

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace velmorant {

// Alerts answered by the test's script; each shown alert is recorded. An
// alert the script leaves unanswered stays open until answer_open() or
// close_all().
class SimAlerts final : public Alerts {
public:
    using Script = std::function<std::optional<AlertAnswer>(const AlertSpec&)>;

    // Main thread (the test thread).
    void show(const AlertSpec& spec, AlertDone done) override {
        Script script;
        {
            std::lock_guard lock(mutex_);
            shown_.push_back(spec);
            script = script_;
        }
        std::optional<AlertAnswer> answer = script ? script(spec) : AlertAnswer::closed();
        if (answer) return done(*answer);
        std::lock_guard lock(mutex_);
        open_.push_back(std::move(done));
    }

    void close_all() override {
        while (answer_open(AlertAnswer::closed())) {}
    }

    // How alerts are answered from now on; without a script they are closed.
    void answer_with(std::function<AlertAnswer(const AlertSpec&)> answer) {
        std::lock_guard lock(mutex_);
        if (!answer) {
            script_ = nullptr;
            return;
        }
        script_ = [answer = std::move(answer)](const AlertSpec& spec) -> std::optional<AlertAnswer> {
            return answer(spec);
        };
    }
    // From now on alerts stay open until answered.
    void leave_open() {
        std::lock_guard lock(mutex_);
        script_ = [](const AlertSpec&) -> std::optional<AlertAnswer> { return std::nullopt; };
    }
    // Main thread. Answers the oldest open alert; false when none is open.
    bool answer_open(AlertAnswer answer) {
        AlertDone done;
        {
            std::lock_guard lock(mutex_);
            if (open_.empty()) return false;
            done = std::move(open_.front());
            open_.erase(open_.begin());
        }
        done(answer);
        return true;
    }
    size_t open_count() const {
        std::lock_guard lock(mutex_);
        return open_.size();
    }
    std::vector<AlertSpec> shown() const {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    mutable std::mutex mutex_;
    Script script_;
    std::vector<AlertSpec> shown_;
    std::vector<AlertDone> open_;
};

}  // namespace velmorant
