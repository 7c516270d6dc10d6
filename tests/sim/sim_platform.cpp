/*
 * Wires the simulated desktop together: a task queue, a manual or system clock, and the simulated
 * menus, notifications, panel, alerts and windows. The test either calls run(), which takes tasks
 * until quit() ends the queue, or pumps tasks with run_until_idle() and moves time with advance(),
 * which interleaves due panel ticks with the tasks they release.
 */
#include "sim/sim_platform.hpp"

namespace velmorant {

SimPlatform::SimPlatform(ClockKind clock_kind)
    : clock_(clock_kind == ClockKind::Manual ? static_cast<Clock*>(&manual_clock_) : &system_clock()) {}

void SimPlatform::run(std::function<void()> ready) {
    ready();
    while (auto task = tasks_.take(true)) task();
}

// With the failure switch set the queue is not touched.
bool SimPlatform::post(std::function<void()> task) { return !fail_posts_ && tasks_.post(std::move(task)); }

void SimPlatform::quit() {
    tasks_.end();
    // The queue ends first; closing then answers each alert still open as closed.
    alerts_.close_all();
}

void SimPlatform::set_quit_request_handler(std::function<void()> handler) {
    quit_request_handler_ = std::move(handler);
}

size_t SimPlatform::run_until_idle() {
    size_t ran = 0;
    // Tasks posted by running tasks are taken in the same loop and counted too.
    while (auto task = tasks_.take()) {
        task();
        ++ran;
    }
    return ran;
}

size_t SimPlatform::queued_tasks() const { return tasks_.size(); }

void SimPlatform::advance(Duration duration) {
    Instant end = manual_clock_.now() + duration;
    // Example: at 0 with ticks every 16, advance(40) moves to 16, runs tasks, fires the tick, does
    // the same at 32, then moves to 40; the next tick is reread each time since a tick may stop
    // ticks.
    for (auto next = panel_.next_tick(); next && *next <= end; next = panel_.next_tick()) {
        manual_clock_.advance(*next - manual_clock_.now());
        run_until_idle();
        panel_.fire_tick();
    }
    // When the last tick fell exactly at end this moves by zero, yet still runs the tasks that
    // tick posted.
    manual_clock_.advance(end - manual_clock_.now());
    run_until_idle();
}

void SimPlatform::request_quit() {
    // Posting makes the handler run on the loop like any task; with no handler installed the task
    // does nothing.
    post([this] {
        if (quit_request_handler_) quit_request_handler_();
    });
}

void SimPlatform::fail_posts(bool fail) { fail_posts_ = fail; }

std::expected<std::unique_ptr<PlatformWindow>, std::string> SimPlatform::create_window(const WindowSpec& spec,
                                                                                       WindowDelegate& delegate) {
    if (fail_window_creation) return std::unexpected(std::string("the simulated desktop refused the window"));
    auto window = std::make_unique<SimWindow>(*this, spec, delegate);
    // windows_ only borrows the window its caller now owns; forget_window() removes it.
    windows_.push_back(window.get());
    return window;
}

SimWindow* SimPlatform::window(const std::string& label) const {
    for (SimWindow* window : windows_) {
        // The first window with the label wins.
        if (window->spec.label == label) return window;
    }
    return nullptr;
}

void SimPlatform::forget_window(SimWindow* window) { std::erase(windows_, window); }

bool SimPlatform::ended() const { return tasks_.ended(); }

}  // namespace velmorant
