#pragma once

#include <chrono>
#include <stop_token>

namespace velmorant {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

// Monotonic time. The desktop uses the system's; tests use a manual clock.
// Any thread.
class Clock {
public:
    virtual ~Clock() = default;
    virtual Instant now() const = 0;
    virtual void sleep_for(Duration duration) = 0;
    // Sleeps like sleep_for() unless `stop` is asked first; false when it was.
    virtual bool wait_for(Duration duration, const std::stop_token& stop) = 0;
};

class SystemClock final : public Clock {
public:
    Instant now() const override { return std::chrono::steady_clock::now(); }
    void sleep_for(Duration duration) override;
    bool wait_for(Duration duration, const std::stop_token& stop) override;
};

// The process's system clock. Never destroyed: threads that outlive the
// desktop (or main()) may still read it.
Clock& system_clock();

}  // namespace velmorant
