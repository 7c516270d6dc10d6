#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velmorant {

// A version of numbers between dots ("0.1.23"): none when any part is empty
// or not a decimal number that fits in 64 bits.
std::optional<std::vector<uint64_t>> parse_dotted_version(std::string_view text);

// Whether a copy of version `installed` may stay in place of one of version
// `running`: a dotted version that is not older. Against a running version
// that is not dotted, any dotted one will do.
bool installed_new_enough(std::string_view installed, std::string_view running);

}  // namespace velmorant
