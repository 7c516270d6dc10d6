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
    std::optional<size_t> run_modal(const AlertSpec& spec) override {
        std::function<std::optional<size_t>(const AlertSpec&)> answer;
        {
            std::lock_guard lock(mutex_);
            shown_.push_back(spec);
            answer = answer_;
        }
        return answer ? answer(spec) : std::nullopt;
    }

    // How alerts are answered from now on; none closes them unanswered.
    void answer_with(std::function<std::optional<size_t>(const AlertSpec&)> answer) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
    }
    std::vector<AlertSpec> shown() const {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    mutable std::mutex mutex_;
    std::function<std::optional<size_t>(const AlertSpec&)> answer_;
    std::vector<AlertSpec> shown_;
};

}  // namespace velmorant
