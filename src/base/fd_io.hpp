#pragma once

#include <string>
#include <string_view>

namespace velmorant {

// Writes all of `data` to `fd`, again after a signal or a short write. False
// when the descriptor takes no more (errno says why; 0 bytes written leaves
// errno as the last call set it).
bool write_all(int fd, std::string_view data);

// What `fd` gives from here to its end, or up to a read error.
std::string read_all(int fd);

}  // namespace velmorant
