/*
 * Backs the process's clock with steady_clock. wait_for waits on a private condition variable
 * whose predicate is never true, so only the timeout or the stop request ends the wait.
 */
#include "base/clock.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace velmorant {

Clock& system_clock() {
    static SystemClock* const clock = new SystemClock();
    return *clock;
}

void SystemClock::sleep_for(Duration duration) { std::this_thread::sleep_for(duration); }

bool SystemClock::wait_for(Duration duration, const std::stop_token& stop) {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    woken.wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
}

}  // namespace velmorant
