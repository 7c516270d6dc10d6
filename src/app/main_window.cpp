#include "app/main_window.hpp"

#include "generated/app_icon_png.hpp"

#include "app/main_window_actions.hpp"
#include "app/navigation_rules.hpp"
#include "app/page_commands.hpp"
#include "app/page_script.hpp"
#include "app/shell.hpp"
#include "base/log.hpp"
#include "update/update.hpp"
#include "update/updates.hpp"

namespace velmorant {
namespace {

constexpr std::string_view start_page = "velmorant://localhost/index.html";

Rgba background_for(Theme theme) { return theme == Theme::Dark ? dark_background : light_background; }

// The window first; the web view only when the window took it.
void paint(const Window& window, Theme theme) {
    Rgba colour = background_for(theme);
    if (window.set_background_color(colour)) window.set_webview_background_color(colour);
}

WindowBuilder main_window_builder(const AppHandle& app) {
    WindowBuilder builder;
    WindowSpec& spec = builder.spec;
    spec.label = std::string(main_window_label);
    spec.url = std::string(start_page);
    spec.title = "Velmorant";
    spec.width = 1440;
    spec.height = 900;
    spec.min_width = 1160;
    spec.min_height = 640;
    spec.visible = false;  // shown once painted
    spec.overlay_title_bar = true;
    spec.hide_title = true;
    spec.drag_drop_handler = false;
    spec.init_script = std::string(page_script());
    // X11 takes no 256 x 256 window icon (it would not fit one request);
    // larger sizes come from the icon theme, through the desktop entry.
    spec.icon_pngs = {app_icon_png};
    builder.on_navigation = [app](const std::string& url, NavigationKind kind) {
        return allow_navigation_call(app, url, kind);
    };
    builder.on_download = [app](const Window&, const DownloadEvent& event) { return allow_download(app, event); };
    builder.on_page_load = [app](const Window&, const std::string& url, PageLoad event) {
        handle_page_load(app, url, event);
    };
    builder.on_page_failure = [app](const Window&, const std::string& url, const std::string& reason) {
        handle_page_failure(app, url, reason);
    };
    return builder;
}

}  // namespace

std::expected<void, std::string> create_main_window(const AppHandle& app) {
    auto window = build_window(app, main_window_builder(app));
    if (!window) return std::unexpected(window.error());
    paint(*window, window->theme());
    window->show();
    window->focus();
    std::optional<Url> page;
    if (auto url = window->url()) page = Url::parse(*url);
    app.state<Shell>().page.set(std::move(page));
    window->on_window_event([app](const Window& main, const WindowEvent& event) {
        handle_update_window_event(app, event);
        handle_main_window_event(app, main, event);
    });
    return {};
}

void handle_update_window_event(const AppHandle& app, const WindowEvent& event) {
    Updates& updates = app.state<Updates>();
    // A close that only closes the page's sheet leaves the window, and the
    // time of the last prompt, as they are.
    bool closes_window = !sheet_open(app);
    if (event.kind == WindowEvent::Kind::CloseRequested && closes_window) updates.last_prompt.set(std::nullopt);
    if (event.kind != WindowEvent::Kind::Focused) return;
    if (updates.pending.with_lock([](const auto& pending) { return pending.has_value(); }))
        app.spawn("install prompt", [app] { install_prompt_thread(app); });
}

void handle_main_window_event(const AppHandle& app, const Window& window, const WindowEvent& event) {
    switch (event.kind) {
    case WindowEvent::Kind::CloseRequested:
        if (close_sheet_if_open(app, window)) return;
        // Hidden, the window comes back through the status item; where
        // none shows, only a window in the task list keeps the program
        // within reach.
        if (!app.status_item_shows()) {
            window.minimize();
            log("window minimized; Velmorant keeps running (no status-bar item shows)");
            return;
        }
        window.hide();
        log("window closed; Velmorant keeps running");
        return;

    case WindowEvent::Kind::ThemeChanged: paint(window, event.theme); return;
    // The page's own print goes the way of the print command: our
    // margins, one dialog per window.
    case WindowEvent::Kind::PrintRequested: print_mail(app, window); return;
    default: return;
    }
}

}  // namespace velmorant
