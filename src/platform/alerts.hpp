#pragma once

#include "runtime/clock.hpp"

#include <cstddef>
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

// Modal alerts of the application.
class Alerts {
public:
    virtual ~Alerts() = default;
    // Main thread. Shows the alert modally and returns once it has ended.
    virtual AlertAnswer run_modal(const AlertSpec& spec) = 0;
};

}  // namespace velmorant
