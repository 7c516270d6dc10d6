#pragma once

#include "mail/news.hpp"

#include <cstdint>
#include <string>
#include <utility>

namespace velmorant::testing {

// One new mail from Ann, as the backend tells it; a test sets the fields it
// looks at.
inline News sample_news(std::string title = "Quarterly report", std::string icon = "QR", uint64_t message = 42) {
    return News{.project = std::nullopt,
                .message = message,
                .title = std::move(title),
                .icon = std::move(icon),
                .colour = "#336699",
                .line = "From Ann",
                .from = "",
                .about = "",
                .count = 1,
                .open = "Open"};
}

}  // namespace velmorant::testing
