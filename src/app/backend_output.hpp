#pragma once

#include "app/backend_messages.hpp"
#include "base/line_reader.hpp"

#include <functional>

namespace velmorant {

// The line path of the backend's standard output: frames `reader`'s lines,
// ends at the first line that is not valid UTF-8 (or a read error), hands
// each message to `on_message` and writes every other line with a "\n" to
// `pass_to`. Lines passed through are written in runs, one call for as many
// whole lines as a pipe takes at once; all lines before a message are
// written before it takes effect. Write errors are ignored.
void read_output_lines(LineReader& reader, int pass_to, const std::function<void(Told&)>& on_message);

}  // namespace velmorant
