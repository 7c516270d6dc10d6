#pragma once

#include "mail/news.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velmorant {

// One notification of new mail, as it is posted.
struct Banner {
    // "mail.<message>", or "mail.<message>.project.<project>": a click reads
    // its target back from it.
    std::string identifier;
    // The title, after the icon and a space for mail that no person sent.
    std::string title;
    std::string subtitle;  // the sender line; none when empty
    std::string body;
    std::string thread;  // "project.<project>", or "mail"

    friend bool operator==(const Banner&, const Banner&) = default;
};

Banner make_banner(const News& news);

// The target named by a notification's identifier: "mail.<id>" is the mail,
// "mail.<id>.project.<id>" the project. Ids are decimal with an optional "+"
// and must fit 64 bits; anything else names no target.
std::optional<OpenTarget> parse_notification_id(std::string_view identifier);

}  // namespace velmorant
