/*
 * Reads VELMORANT_UPDATE afresh on each call; an unset variable, or any value other than exactly
 * "off" or "now", gives Normal.
 */
#include "update/update_mode.hpp"

#include <cstdlib>
#include <string_view>

namespace velmorant {

UpdateMode update_mode() {
    const char* text = std::getenv("VELMORANT_UPDATE");
    if (text == nullptr) return UpdateMode::Normal;
    std::string_view mode = text;
    if (mode == "off") return UpdateMode::Off;
    if (mode == "now") return UpdateMode::Now;
    return UpdateMode::Normal;
}

}  // namespace velmorant
