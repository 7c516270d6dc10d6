#pragma once

#include "desktop/menu.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace velmorant {

// Reads an accelerator written as modifiers and a key joined by "+", such as
// "CmdOrCtrl+,", "Shift+CmdOrCtrl+N" or "Ctrl+Cmd+A". Names are matched
// without regard to case; "CmdOrCtrl++" is the plus key. Any thread.
std::expected<Accelerator, std::string> parse_accelerator(std::string_view text);

}  // namespace velmorant
