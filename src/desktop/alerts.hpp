#pragma once

#include "base/clock.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmorant {

struct AlertSpec {
    std::string title;
    std::string message;
    std::vector<std::string> buttons;  // in order; the first is the default
    std::optional<Duration> timeout;   // closes the alert unanswered when it runs out
};

// How a modal alert ended: a button was chosen, it was closed without one,
// or its time-out ran out.
struct AlertAnswer {
    enum class Kind { Chosen, Closed, TimedOut };
    Kind kind = Kind::Closed;
    size_t button = 0;  // for Chosen

    static AlertAnswer chosen(size_t button) { return {Kind::Chosen, button}; }
    static AlertAnswer closed() { return {Kind::Closed, 0}; }
    static AlertAnswer timed_out() { return {Kind::TimedOut, 0}; }
    bool operator==(const AlertAnswer&) const = default;
};

// Called once with how an alert ended, on the main thread.
using AlertDone = std::function<void(AlertAnswer)>;

// Alerts of the application: modal to its windows, but never a nested
// event loop, so a quit or another task is served while one is open.
class Alerts {
public:
    virtual ~Alerts() = default;
    // Main thread. Shows the alert and returns at once; `done` gets the
    // answer later, exactly once, unless the alerts go first.
    virtual void show(const AlertSpec& spec, AlertDone done) = 0;
    // Main thread. Closes every open alert; each answers closed.
    virtual void close_all() = 0;
};

}  // namespace velmorant
