#pragma once

#include <libayatana-appindicator/app-indicator.h>

#include <expected>
#include <string>

namespace velmorant {

// The indicator functions the status item calls. The item is made once the
// first page is on screen, so the library and the menu libraries under it
// are mapped then, not before the window. Each field has the name and the
// prototype of the function it points to.
struct AppIndicatorLibrary {
    decltype(&::app_indicator_get_type) app_indicator_get_type;
    decltype(&::app_indicator_new_with_path) app_indicator_new_with_path;
    decltype(&::app_indicator_set_icon_full) app_indicator_set_icon_full;
    decltype(&::app_indicator_set_title) app_indicator_set_title;
    decltype(&::app_indicator_set_menu) app_indicator_set_menu;
    decltype(&::app_indicator_set_status) app_indicator_set_status;
};

// The functions of "libayatana-appindicator3.so.1", loaded by the first call
// and kept; a library that cannot be loaded is the same error on every call.
// Main thread.
const std::expected<AppIndicatorLibrary, std::string>& app_indicator_library();

}  // namespace velmorant
