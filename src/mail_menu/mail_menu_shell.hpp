#pragma once

#include "base/url.hpp"
#include "runtime/app.hpp"

#include <optional>
#include <string>

namespace velmorant {

// What the mail menu and the mailto: hand-off ask of the shell around them.
// The shell owns the main window and knows the backend's origin; it hands
// these in as a managed record, registered before the application is built,
// so that this module needs nothing above the runtime. Any thread.
struct MailMenuShell {
    // The label of the window that mail actions and links go to.
    std::string main_window_label;
    // A copy of the backend's web origin, once the backend has announced it.
    std::optional<Url> (*backend_origin)(const AppHandle& app) = nullptr;
    // Unminimizes, shows and focuses the main window, when there is one.
    void (*show_main_window)(const AppHandle& app) = nullptr;
    // Same scheme, host and port, default ports filled in.
    bool (*same_origin)(const Url& a, const Url& b) = nullptr;
};

}  // namespace velmorant
