#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velmorant {

// The page's report of what the mail menu may offer. Every field is false
// unless the page says otherwise; the array form lists them in this order.
struct MailState {
    bool chosen = false;    // a mail is selected: mark, flag, junk, archive, delete
    bool answer = false;    // it can be answered: reply, reply all, forward
    bool unread = false;    // "Mark as Read" instead of "Mark as Unread"
    bool flagged = false;   // "Remove Flag" instead of "Flag"
    bool read_all = false;  // "readAll": the mailbox has unread mail
    bool open = false;      // a mail is open: print, save its source
    bool junk = false;      // "Not Junk" instead of "Move to Junk"

    friend bool operator==(const MailState&, const MailState&) = default;
};

// Reads the argument `key` of a page command as a MailState: absent or null
// (or arguments that are no object) is no state; an object names fields by
// their JSON keys, ignoring unknown keys; an array gives up to seven fields
// in order. Anything else is refused with the reader's message. Any thread.
std::expected<std::optional<MailState>, std::string> deserialize_mail_state(const nlohmann::json& args,
                                                                            std::string_view key);

// Reads the object or array form of a state.
std::expected<MailState, std::string> visit_mail_state_map(const nlohmann::json& value);

// The field that a JSON key names, compared exactly, or none.
std::optional<bool MailState::*> identify_mail_state_field(std::string_view key);

// What a state is called where a value is refused: "struct MailState".
std::string_view describe_mail_state();

}  // namespace velmorant
