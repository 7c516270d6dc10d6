/*
 * Parses the page's mail-menu state into a MailState from either an object keyed by JSON names or
 * an array of booleans in field order. One table pairs each JSON key with its member pointer and
 * serves both the key lookup and the array positions. Refusals read "invalid type: …, expected …",
 * naming the refused value through describe_value.
 */
#include "mail_menu/mail_state.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace velmorant {
namespace {

using nlohmann::json;

// In field order, which is also the order of the array form.
constexpr std::array<std::pair<std::string_view, bool MailState::*>, 7> mail_state_fields{{
    {"chosen", &MailState::chosen},
    {"answer", &MailState::answer},
    {"unread", &MailState::unread},
    {"flagged", &MailState::flagged},
    {"readAll", &MailState::read_all},
    {"open", &MailState::open},
    {"junk", &MailState::junk},
}};

// How a refused value is named in the reader's messages.
std::string describe_value(const json& value) {
    switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", value.get<int64_t>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<uint64_t>());
    case json::value_t::number_float: return fmt::format("floating point `{}`", value.get<double>());
    case json::value_t::string:
        // Strings are shown JSON-quoted, with invalid UTF-8 replaced instead of making the dump
        // throw.
        return fmt::format("string {}", value.dump(-1, ' ', false, json::error_handler_t::replace));
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    // Binary and discarded values fall here.
    default: return "value";
    }
}

std::unexpected<std::string> invalid_type(const json& value, std::string_view expected) {
    return std::unexpected(fmt::format("invalid type: {}, expected {}", describe_value(value), expected));
}

constexpr std::string_view a_boolean = "a boolean";

std::expected<MailState, std::string> read_fields_in_order(const json& array) {
    MailState state;
    // Elements are checked before the length, so a wrong type is reported even in an over-long
    // array; missing trailing elements stay false, e.g. [true] sets only chosen.
    for (size_t index = 0; index < array.size() && index < mail_state_fields.size(); ++index) {
        const json& element = array[index];
        if (!element.is_boolean()) return invalid_type(element, a_boolean);
        state.*mail_state_fields[index].second = element.get<bool>();
    }
    // More than seven elements is refused, e.g. eight gives "invalid length 8, expected fewer
    // elements in array".
    if (array.size() > mail_state_fields.size()) {
        return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", array.size()));
    }
    return state;
}

std::expected<MailState, std::string> read_fields_by_key(const json& object) {
    MailState state;
    for (const auto& [key, value] : object.items()) {
        std::optional<bool MailState::*> field = identify_mail_state_field(key);
        // Unknown keys are skipped whatever their values; only known keys must hold booleans.
        if (!field) continue;
        if (!value.is_boolean()) return invalid_type(value, a_boolean);
        state.** field = value.get<bool>();
    }
    return state;
}

}  // namespace

std::expected<std::optional<MailState>, std::string> deserialize_mail_state(const json& args, std::string_view key) {
    if (!args.is_object()) return std::nullopt;
    auto found = args.find(key);
    // A null value counts as no state, the same as an absent key.
    if (found == args.end() || found->is_null()) return std::nullopt;
    return visit_mail_state_map(*found);
}

std::expected<MailState, std::string> visit_mail_state_map(const json& value) {
    if (value.is_object()) return read_fields_by_key(value);
    if (value.is_array()) return read_fields_in_order(value);
    // Scalars are refused, e.g. "invalid type: boolean `true`, expected struct MailState".
    return invalid_type(value, describe_mail_state());
}

std::optional<bool MailState::*> identify_mail_state_field(std::string_view key) {
    for (const auto& [name, field] : mail_state_fields) {
        if (name == key) return field;
    }
    return std::nullopt;
}

std::string_view describe_mail_state() { return "struct MailState"; }

}  // namespace velmorant
