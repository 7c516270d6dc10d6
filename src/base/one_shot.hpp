#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace velmorant {

// A channel for one value between two threads. The sending side may be
// copied (a completion handler that owns it may be); once every copy is gone
// unsent, the channel is closed and the receiver stops waiting. A value sent
// after the receiver has gone is dropped.
template <class T>
class OneShot {
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<T> value;
        bool senders_gone = false;
        bool receiver_gone = false;
    };

    // The last copy of a sender closes the channel when it goes.
    struct Closer {
        std::shared_ptr<State> state;
        ~Closer() {
            {
                std::lock_guard lock(state->mutex);
                state->senders_gone = true;
            }
            state->changed.notify_all();
        }
    };

public:
    class Sender {
    public:
        // Any thread. False when a value was sent before or nobody waits any more.
        bool send(T value) const {
            State& state = *closer_->state;
            {
                std::lock_guard lock(state.mutex);
                if (state.value || state.receiver_gone) return false;
                state.value = std::move(value);
            }
            state.changed.notify_all();
            return true;
        }

    private:
        friend class OneShot;
        explicit Sender(std::shared_ptr<State> state) : closer_(std::make_shared<Closer>(std::move(state))) {}
        std::shared_ptr<Closer> closer_;
    };

    class Receiver {
    public:
        Receiver(Receiver&&) noexcept = default;
        Receiver& operator=(Receiver&&) noexcept = default;
        Receiver(const Receiver&) = delete;
        Receiver& operator=(const Receiver&) = delete;
        ~Receiver() {
            if (!state_) return;
            std::lock_guard lock(state_->mutex);
            state_->receiver_gone = true;
        }

        // The receiving thread. Waits at most `limit` for the value; none when
        // the time ran out or every sender went without sending.
        template <class Rep, class Period>
        std::optional<T> receive_for(std::chrono::duration<Rep, Period> limit) {
            std::unique_lock lock(state_->mutex);
            state_->changed.wait_for(lock, limit, [&] { return state_->value || state_->senders_gone; });
            return std::exchange(state_->value, std::nullopt);
        }

    private:
        friend class OneShot;
        explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    static std::pair<Sender, Receiver> make() {
        auto state = std::make_shared<State>();
        return {Sender(state), Receiver(state)};
    }
};

}  // namespace velmorant
