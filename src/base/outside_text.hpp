#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmorant {

// Text from outside the program (a server's answer, an archive's names, a
// system error) made fit for a log line or an alert: invalid UTF-8 replaced,
// control characters (C0, DEL, C1) and the bidirectional controls that
// reorder what a reader sees removed, line feeds kept only when `lines`,
// and cut to at most `limit` bytes on a character boundary, with "…" where
// it was cut.
std::string outside_text(std::string_view text, size_t limit = 300, bool lines = false);

}  // namespace velmorant
