#pragma once

#include <string>
#include <string_view>

namespace velmorant {

// `text` without the ASCII white space at its two ends.
inline std::string trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\r\n\f\v";
    size_t start = text.find_first_not_of(space);
    if (start == std::string_view::npos) return {};
    return std::string(text.substr(start, text.find_last_not_of(space) - start + 1));
}

}  // namespace velmorant
