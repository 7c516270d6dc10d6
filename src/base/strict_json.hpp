#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmorant {

struct JsonMember;

// A JSON value as read by read_strict_json. Objects keep every member in
// the order written, repeated keys included, so a reader can refuse them;
// a number is either an integer written as plain digits (no sign, fraction
// or exponent) that fits 64 bits unsigned, or some other number, whose value
// no reader of ours needs.
struct StrictJson {
    enum class Kind { Null, Bool, Unsigned, OtherNumber, String, Array, Object };

    Kind kind = Kind::Null;
    bool boolean = false;              // Bool
    uint64_t unsigned_value = 0;       // Unsigned
    std::string text;                  // String, escapes decoded
    std::vector<StrictJson> elements;  // Array
    std::vector<JsonMember> members;   // Object
};

struct JsonMember {
    std::string key;
    StrictJson value;
};

// Reads `text` as exactly one JSON value (RFC 8259) with nothing around it
// but JSON whitespace. Arrays and objects may nest `max_depth` levels deep,
// the outermost counting as the first. None for anything else.
std::optional<StrictJson> read_strict_json(std::string_view text, size_t max_depth);

}  // namespace velmorant
