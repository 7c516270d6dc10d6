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

// Modal alerts of the application.
class Alerts {
public:
    virtual ~Alerts() = default;
    // Main thread. Shows the alert modally and returns once it is answered:
    // the chosen button's index, or none when it was closed or timed out.
    virtual std::optional<size_t> run_modal(const AlertSpec& spec) = 0;
};

}  // namespace velmorant
