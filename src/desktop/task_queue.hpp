#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace velmorant {

// The main thread's queue of posted tasks, for the desktops' post(), run()
// and quit(): any thread posts, the main thread takes the tasks in order;
// once ended, posts are refused and what was queued is dropped unrun.
class TaskQueue {
public:
    // `serve` runs, under the queue's lock, when a post finds nobody serving
    // the queue (none has been since the last take() that found it empty):
    // the desktop then arranges for the main thread to take the tasks.
    explicit TaskQueue(std::function<void()> serve = {}) : serve_(std::move(serve)) {}

    // Any thread. Queues `task`, ahead of those queued when `first`; false,
    // dropping it, once the queue has ended.
    bool post(std::function<void()> task, bool first = false);
    // Main thread. The next task; none when there is none or the queue has
    // ended, which leaves the queue unserved. With `wait`, waits for a task
    // or the end first.
    std::function<void()> take(bool wait = false);
    // Main thread. Refuses later posts and drops the queued tasks, destroying
    // them outside the lock (their captures may post).
    void end();
    bool ended() const;
    size_t size() const;

private:
    std::function<void()> serve_;
    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> tasks_;
    bool served_ = false;
    bool ended_ = false;
};

}  // namespace velmorant
