/*
 * A mutex-guarded deque of tasks, with a condition variable that wakes waiting takers. served_
 * records whether the main thread has already been asked to drain the queue, so the serve callback
 * fires once per drain rather than once per post.
 */
#include "desktop/task_queue.hpp"

namespace velmorant {

bool TaskQueue::post(std::function<void()> task, bool first) {
    {
        std::lock_guard lock(mutex_);
        if (ended_) return false;
        if (first) {
            tasks_.push_front(std::move(task));
        } else {
            tasks_.push_back(std::move(task));
        }
        // served_ stays true until take() finds the queue empty or ended, so a burst of posts
        // calls serve_ only once.
        if (!served_) {
            served_ = true;
            if (serve_) serve_();
        }
    }
    posted_.notify_all();
    return true;
}

std::function<void()> TaskQueue::take(bool wait) {
    std::unique_lock lock(mutex_);
    if (wait) posted_.wait(lock, [&] { return ended_ || !tasks_.empty(); });
    if (ended_ || tasks_.empty()) {
        served_ = false;
        return {};
    }
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    return task;
}

void TaskQueue::end() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        dropped.swap(tasks_);
    }
    posted_.notify_all();
    dropped.clear();
}

bool TaskQueue::ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

size_t TaskQueue::size() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
}

}  // namespace velmorant
