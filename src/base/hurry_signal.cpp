/*
 * Installs, once per process, a SIGTERM and SIGINT handler that only sets an atomic flag, which
 * any thread can poll.
 */
#include "base/hurry_signal.hpp"

#include <atomic>
#include <csignal>
#include <mutex>

namespace velmorant {
namespace {

// Lock-free, so the signal handler may set it.
std::atomic<bool> hurry{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void mark_hurry(int) noexcept { hurry.store(true, std::memory_order_relaxed); }

}  // namespace

void await_hurry_signals() {
    static std::once_flag once;
    // call_once makes repeated calls harmless; SA_RESTART lets system calls the signal interrupts
    // resume rather than fail.
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = mark_hurry;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGINT, &action, nullptr);
    });
}

bool hurried() { return hurry.load(std::memory_order_relaxed); }

}  // namespace velmorant
