#include "sim/manual_clock.hpp"

namespace velmorant {

Instant ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void ManualClock::sleep_for(Duration duration) {
    std::unique_lock lock(mutex_);
    Instant deadline = now_ + duration;
    ++sleepers_;
    ++sleeps_begun_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return now_ >= deadline; });
    --sleepers_;
}

bool ManualClock::wait_for(Duration duration, const std::stop_token& stop) {
    // Made before the lock: it runs at once when the stop came already.
    std::stop_callback wake(stop, [this] {
        { std::lock_guard lock(mutex_); }
        changed_.notify_all();
    });
    std::unique_lock lock(mutex_);
    Instant deadline = now_ + duration;
    ++sleepers_;
    ++sleeps_begun_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return now_ >= deadline || stop.stop_requested(); });
    --sleepers_;
    return !stop.stop_requested();
}

void ManualClock::advance(Duration duration) {
    // Told under the lock: a sleeper woken by this may end the clock's owner,
    // and so the clock, before a notification outside it had returned.
    std::lock_guard lock(mutex_);
    now_ += duration;
    changed_.notify_all();
}

uint64_t ManualClock::sleeps_begun() const {
    std::lock_guard lock(mutex_);
    return sleeps_begun_;
}

int ManualClock::sleepers() const {
    std::lock_guard lock(mutex_);
    return sleepers_;
}

}  // namespace velmorant
