#pragma once

#include "runtime/app.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace velmorant {

// What feature modules may ask of the program's main window. The program
// implements it once and registers it as a managed record before the
// application is built, so that features need nothing above the runtime.
// Every operation may be called from any thread; the window work runs on the
// main thread, and without the window they do nothing.
struct MainWindowService {
    // The main window's label.
    std::string label;
    // Unminimizes, shows and focuses the main window.
    std::function<void(const AppHandle& app)> show = {};
    // Opens `path` of the backend in the main window (with the page's
    // cancelable `event` carrying `id`), then shows the window.
    std::function<void(const AppHandle& app, std::string_view event, uint64_t id, std::string_view path)> open = {};
    // Whether the main window shows a page of the backend's origin (false
    // before the backend has announced it).
    std::function<bool(const AppHandle& app)> shows_backend_page = {};
};

}  // namespace velmorant
