#pragma once

#include "base/clock.hpp"

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace velmorant {

// A clock that moves only when the test says so. Threads that sleep on it
// wake when advance() has carried the time past their deadline.
class ManualClock final : public Clock {
public:
    Instant now() const override;
    void sleep_for(Duration duration) override;
    bool wait_for(Duration duration, const std::stop_token& stop) override;

    // Test thread.
    void advance(Duration duration);
    // The number of threads asleep on the clock right now.
    int sleepers() const;
    // The number of sleeps begun so far: a test that saw it grow knows the
    // sleeper has read the time it advanced to.
    uint64_t sleeps_begun() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Instant now_{};
    int sleepers_ = 0;
    uint64_t sleeps_begun_ = 0;
};

}  // namespace velmorant
