#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmorant {

// The text that `--help` or `--version` among the launch arguments asks for
// (the first of them decides), or none: the launch is then a real one and
// goes to the running copy or starts the program.
std::optional<std::string> command_line_answer(const std::vector<std::string>& args);

}  // namespace velmorant
