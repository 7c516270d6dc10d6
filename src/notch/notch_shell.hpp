#pragma once

#include "runtime/app.hpp"

#include <cstdint>
#include <string_view>

namespace velmorant {

// What the pop-down asks of the shell around it, registered by the shell as a
// managed record before the application is built. Any thread.
struct NotchShell {
    // Opens `path` of the backend in the main window (with the page's
    // cancelable `event` carrying `id`), then shows the window.
    void (*open_in_main_window)(const AppHandle& app, std::string_view event, uint64_t id,
                                std::string_view path) = nullptr;
};

}  // namespace velmorant
