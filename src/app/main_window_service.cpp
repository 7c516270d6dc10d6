/*
 * Bundles the main window actions into a MainWindowService. It adds a check of whether the window
 * shows a backend page.
 */
#include "app/main_window_service.hpp"

#include "app/main_window_actions.hpp"
#include "app/shell.hpp"

namespace velmorant {
namespace {

// False without a window, a known origin or a parseable shown URL; otherwise compares scheme, host
// and port with Shell's origin.
bool shows_backend_page(const AppHandle& app) {
    std::optional<Window> window = app.window(main_window_label);
    std::optional<Url> origin = app.state<Shell>().origin.copy();
    if (!window || !origin) return false;
    std::optional<std::string> shown = window->url();
    std::optional<Url> page = shown ? Url::parse(*shown) : std::nullopt;
    return page && same_origin(*page, *origin);
}

}  // namespace

std::shared_ptr<MainWindowService> make_main_window_service() {
    return std::make_shared<MainWindowService>(MainWindowService{
        .label = std::string(main_window_label),
        .show = show_main_window,
        .open = open_in_main_window,
        .shows_backend_page = shows_backend_page,
    });
}

}  // namespace velmorant
