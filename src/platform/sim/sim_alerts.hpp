#pragma once

#include "platform/alerts.hpp"

#include <functional>
#include <mutex>
#include <vector>

namespace velmorant {

// Alerts answered by the test's script; each shown alert is recorded.
class SimAlerts final : public Alerts {
public:
    // Main thread (the test thread).
    AlertAnswer run_modal(const AlertSpec& spec) override {
        std::function<AlertAnswer(const AlertSpec&)> answer;
        {
            std::lock_guard lock(mutex_);
            shown_.push_back(spec);
            answer = answer_;
        }
        return answer ? answer(spec) : AlertAnswer::closed();
    }

    // How alerts are answered from now on; without a script they are closed.
    void answer_with(std::function<AlertAnswer(const AlertSpec&)> answer) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
    }
    std::vector<AlertSpec> shown() const {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    mutable std::mutex mutex_;
    std::function<AlertAnswer(const AlertSpec&)> answer_;
    std::vector<AlertSpec> shown_;
};

}  // namespace velmorant
