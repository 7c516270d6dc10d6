/*
 * Blocks the calling thread for the given duration through std::this_thread::sleep_for.
 */
#include "runtime/clock.hpp"

#include <thread>

namespace velmorant {

void SystemClock::sleep_for(Duration duration) { std::this_thread::sleep_for(duration); }

}  // namespace velmorant
