/*
 * Checks reading MailState from command arguments, in both the object form with exact camel-case
 * keys and the array form of up to seven booleans, and the lookup from key to field. Failing cases
 * print the list of fields that are set.
 */
#include "mail_menu/mail_state.hpp"

#include <gtest/gtest.h>

#include <variant>

namespace velmorant {

// Readable failures: the fields that are set.
void PrintTo(const MailState& state, std::ostream* out) {
    *out << "MailState{" << (state.chosen ? " chosen" : "") << (state.answer ? " answer" : "")
         << (state.unread ? " unread" : "") << (state.flagged ? " flagged" : "") << (state.read_all ? " readAll" : "")
         << (state.open ? " open" : "") << (state.junk ? " junk" : "") << " }";
}

namespace {

using nlohmann::json;

// Sets each named field to true on a default state to keep the cases short.
MailState with(std::initializer_list<bool MailState::*> fields) {
    MailState state;
    for (bool MailState::*field : fields) state.*field = true;
    return state;
}

// In the array form index 0 is chosen and 1 answer, as [true, true] shows, while index 4 is
// readAll and 6 junk, as the seven-element case shows; this is the order PrintTo lists the fields
// in.
TEST(DeserializeMailState, ReadsTheObjectAndArrayFormsAndRefusesTheRest) {
    using Outcome = std::variant<std::optional<MailState>, std::string>;  // a state, or the refusal
    struct Case {
        const char* args;
        Outcome expected;
    } cases[] = {
        // No state.
        {R"({})", std::nullopt},
        {R"({"state": null})", std::nullopt},
        {R"({"other": {"chosen": true}})", std::nullopt},
        {R"([{"chosen": true}])", std::nullopt},
        // The object form: exact keys, unknown ones ignored whatever they hold.
        {R"({"state": {}})", MailState{}},
        {R"({"state": {"chosen": true, "unread": true}})", with({&MailState::chosen, &MailState::unread})},
        {R"({"state": {"open": true, "extra": 5}})", with({&MailState::open})},
        {R"({"state": {"readAll": true, "ReadAll": "x", "read_all": false}})", with({&MailState::read_all})},
        {R"({"state": {"junk": false, "flagged": true, "answer": true}})",
         with({&MailState::flagged, &MailState::answer})},
        // The array form, in field order; a short one leaves the rest false.
        {R"({"state": []})", MailState{}},
        {R"({"state": [true, true]})", with({&MailState::chosen, &MailState::answer})},
        {R"({"state": [false, false, false, false, true, false, true]})",
         with({&MailState::read_all, &MailState::junk})},
        // Refusals carry the reader's message.
        {R"({"state": [true, true, true, true, true, true, true, false]})",
         "invalid length 8, expected fewer elements in array"},
        {R"({"state": {"open": "yes"}})", R"(invalid type: string "yes", expected a boolean)"},
        {R"({"state": [true, null]})", "invalid type: null, expected a boolean"},
        {R"({"state": {"chosen": 1}})", "invalid type: integer `1`, expected a boolean"},
        {R"({"state": true})", "invalid type: boolean `true`, expected struct MailState"},
        {R"({"state": -2.5})", "invalid type: floating point `-2.5`, expected struct MailState"},
        {R"({"state": "chosen"})", R"(invalid type: string "chosen", expected struct MailState)"},
    };
    for (const Case& c : cases) {
        auto read = deserialize_mail_state(json::parse(c.args), "state");
        // The read gives either a state, nullopt when the key is missing or null or the arguments
        // are not an object, or an error string; folding it into Outcome lets one comparison cover
        // all three.
        Outcome outcome = read ? Outcome(*read) : Outcome(read.error());
        EXPECT_EQ(outcome, c.expected) << c.args;
    }
}

// Keys match only in exact case and spelling; anything else gives a null member pointer.
TEST(IdentifyMailStateField, MatchesTheSevenKeysExactly) {
    EXPECT_EQ(identify_mail_state_field("readAll"), &MailState::read_all);
    EXPECT_EQ(identify_mail_state_field("chosen"), &MailState::chosen);
    for (const char* key : {"readall", "read_all", "Chosen", "chosen ", ""}) {
        EXPECT_FALSE(identify_mail_state_field(key)) << key;
    }
}

}  // namespace
}  // namespace velmorant
