#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velmorant {

// One new mail, as the backend announces it for the pop-down and for a
// notification.
struct News {
    std::optional<uint64_t> project;  // the project the mail belongs to, if any
    uint64_t message = 0;             // the mail's id
    std::string title;
    std::string icon;     // the avatar's text
    bool person = false;  // the sender is a person
    std::string colour;   // the avatar's colour, meant as "#RRGGBB"
    std::string line;     // the second line
    std::string from;
    std::string about;
    uint32_t count = 0;
    std::string open;  // the label of the pop-down's button

    friend bool operator==(const News&, const News&) = default;
};

// What a click on a new mail (a notification or the pop-down) opens.
struct OpenTarget {
    enum class Kind { Mail, Project };
    Kind kind = Kind::Mail;
    uint64_t id = 0;  // the message's or the project's

    friend bool operator==(const OpenTarget&, const OpenTarget&) = default;
};

}  // namespace velmorant
