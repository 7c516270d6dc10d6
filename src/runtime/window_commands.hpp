#pragma once

#include "runtime/command_bridge.hpp"

namespace velmorant {

// The runtime's own window commands ("plugin:window|…"). Main thread. True
// when the request was one of them; it is then answered.
bool handle_window_command(CommandRequest& request);

}  // namespace velmorant
