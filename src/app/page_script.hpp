#pragma once

#include <string_view>

namespace velmorant {

// The script the shell injects into every page of the main window (top frame
// only): it marks the page as shown by the shell, makes the top strip the
// title bar, keeps the window's colour equal to the page's, and turns outside
// links and window.open into navigations the window's rules decide on.
std::string_view page_script();

}  // namespace velmorant
