#pragma once

#include <string>

namespace velmorant {

// The text of an errno value, as the system words it.
std::string system_error_text(int error);

}  // namespace velmorant
