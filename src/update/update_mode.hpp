#pragma once

namespace velmorant {

// How the environment variable VELMORANT_UPDATE asks updates to behave: "off"
// stops the automatic checks, "now" answers the restart prompt by itself and
// skips its pauses. Only those exact words count; anything else is Normal.
enum class UpdateMode { Normal, Off, Now };

// Any thread: read afresh at each call, so a test may change it between calls.
UpdateMode update_mode();

}  // namespace velmorant
