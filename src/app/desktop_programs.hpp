#pragma once

#include <string>

namespace velmorant {

// The desktop programs the shell hands work to, as a managed record so tests
// can put recorders in their place.
struct DesktopPrograms {
    // Opens a web address in the user's browser.
    std::string opener = "/usr/bin/xdg-open";
};

}  // namespace velmorant
