/*
 * Provides a single-threaded event loop for tests. post() queues tasks from any thread under a
 * mutex and wakes run(), which runs `ready` and then each task until quit() ends the loop;
 * run_until_idle() drains the queue without waiting. advance() moves the manual clock forward,
 * stopping at each panel tick due on the way. Created windows are tracked by raw pointer for
 * lookup by label until forget_window removes them.
 */
#include "platform/sim/sim_platform.hpp"

namespace velmorant {

// ClockKind::Manual selects the clock that advance() moves; any other kind uses the system clock.
SimPlatform::SimPlatform(ClockKind clock_kind)
    : clock_(clock_kind == ClockKind::Manual ? static_cast<Clock*>(&manual_clock_) : &system_clock_) {}

void SimPlatform::run(std::function<void()> ready) {
    ready();
    while (auto task = take_task(true)) task();
}

std::function<void()> SimPlatform::take_task(bool wait) {
    std::unique_lock lock(mutex_);
    // With `wait`, this blocks until a task arrives or quit() sets ended_, and an ended loop
    // answers an empty function, which stops run(). Without `wait`, an empty queue answers an
    // empty function, which stops run_until_idle().
    if (wait) posted_.wait(lock, [&] { return ended_ || !tasks_.empty(); });
    if (ended_ && wait) return {};
    if (tasks_.empty()) return {};
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    return task;
}

bool SimPlatform::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        // After quit() or while fail_posts(true) holds, the task is dropped unrun and false tells
        // the caller.
        if (ended_ || fail_posts_) return false;
        tasks_.push_back(std::move(task));
    }
    posted_.notify_all();
    return true;
}

void SimPlatform::quit() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        // ended_ makes later posts fail, and the notify below wakes a waiting run() so that it
        // returns; queued tasks are dropped unrun.
        ended_ = true;
        dropped.swap(tasks_);
    }
    posted_.notify_all();
    dropped.clear();  // outside the lock: a task's captures may post
    alerts_.close_all();
}

void SimPlatform::set_quit_request_handler(std::function<void()> handler) {
    quit_request_handler_ = std::move(handler);
}

size_t SimPlatform::run_until_idle() {
    size_t ran = 0;
    while (auto task = take_task(false)) {
        task();
        ++ran;
    }
    return ran;
}

size_t SimPlatform::queued_tasks() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
}

void SimPlatform::advance(Duration duration) {
    // Ticks fire in time order. With the clock at 0, a duration of 10 and ticks due at 3 and 8:
    // the clock moves to 3, queued tasks run, then the tick fires; the same happens at 8; then the
    // clock moves to 10 and the queue is drained once more. Because next_tick() is asked again
    // after each tick, a tick scheduled within the span is also reached.
    Instant end = manual_clock_.now() + duration;
    for (auto next = panel_.next_tick(); next && *next <= end; next = panel_.next_tick()) {
        manual_clock_.advance(*next - manual_clock_.now());
        run_until_idle();
        panel_.fire_tick();
    }
    manual_clock_.advance(end - manual_clock_.now());
    run_until_idle();
}

void SimPlatform::request_quit() {
    // The quit handler runs on the loop thread through the queue; if the post is refused, the
    // request is dropped.
    post([this] {
        if (quit_request_handler_) quit_request_handler_();
    });
}

void SimPlatform::fail_posts(bool fail) {
    std::lock_guard lock(mutex_);
    fail_posts_ = fail;
}

std::expected<std::unique_ptr<PlatformWindow>, std::string> SimPlatform::create_window(const WindowSpec& spec,
                                                                                      WindowDelegate& delegate) {
    if (fail_window_creation) return std::unexpected(std::string("the simulated desktop refused the window"));
    auto window = std::make_unique<SimWindow>(*this, spec, delegate);
    // The pointer stays in windows_ until forget_window removes it; window() answers the first
    // window whose label matches.
    windows_.push_back(window.get());
    return window;
}

SimWindow* SimPlatform::window(const std::string& label) const {
    for (SimWindow* window : windows_) {
        if (window->spec.label == label) return window;
    }
    return nullptr;
}

void SimPlatform::forget_window(SimWindow* window) { std::erase(windows_, window); }

bool SimPlatform::ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

}  // namespace velmorant
