#pragma once

#include "app/backend_messages.hpp"
#include "base/line_reader.hpp"

#include <expected>
#include <functional>
#include <string>

namespace velmorant {

// The line path of the backend's standard output: frames `reader`'s lines
// until the end of the stream or a read error (its text), hands each message
// to `on_message` and writes every other line with a "\n" to `pass_to`, byte
// for byte: also a line that is not UTF-8, and the pieces of a line longer
// than the reader's bound, which are never messages. Lines passed through are written in runs, one call for as many
// whole lines as a pipe takes at once; all lines before a message are
// written before it takes effect. Write errors are ignored.
std::expected<void, std::string> read_output_lines(LineReader& reader, int pass_to,
                                                   const std::function<void(Told&)>& on_message);

}  // namespace velmorant
