#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velmorant {

// The bytes of standard base64 text ('+' and '/', padded with '=' to whole
// groups of four). Characters in `ignored` are skipped wherever they stand.
// Any other character, padding that is missing, short, long or followed by
// more text, and bits left over in the last group are refused. Any thread.
std::optional<std::vector<uint8_t>> decode_base64(std::string_view text, std::string_view ignored = {});

}  // namespace velmorant
