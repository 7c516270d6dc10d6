#pragma once

#include <mutex>
#include <utility>

namespace velmorant {

// A value behind a mutex of its own. Every access takes the lock for as long
// as the call lasts and no longer; a value that is replaced or taken out is
// destroyed after the lock is released, so closing a descriptor or dropping
// a child handle never happens under it. Any thread.
template <class T>
class Locked {
public:
    Locked() = default;
    explicit Locked(T value) : value_(std::move(value)) {}
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    // Runs `access` with the value under the lock and answers what it answers.
    template <class F>
    decltype(auto) with_lock(F&& access) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(access)(value_);
    }

    template <class F>
    decltype(auto) with_lock(F&& access) const {
        std::lock_guard lock(mutex_);
        return std::forward<F>(access)(value_);
    }

    // The value, leaving an empty one in its place.
    T take() { return set(T{}); }

    // Puts `value` in place and answers the one it replaced.
    T set(T value) {
        std::lock_guard lock(mutex_);
        return std::exchange(value_, std::move(value));
    }

    T copy() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

}  // namespace velmorant
