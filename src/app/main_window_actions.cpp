/*
 * Carries out what the shell asks of the main window: comparing origins, navigating, showing the
 * window, sending the page events, setting the badge and tracking the sheet flag. A FirstPage
 * record holds navigations and put-off tasks until first_page_shown releases them, each under its
 * lock. Every window action first looks up the window by its label and does nothing when it is
 * absent. The sheet flag is a lone atomic that other threads read.
 */
#include "app/main_window_actions.hpp"

#include "app/shell.hpp"
#include "runtime/page_scripts.hpp"

#include <string>

#include <utility>

namespace velmorant {

namespace {

// Only these schemes have a default; for any other, two URLs without an explicit port both give
// none and so match on port.
std::optional<uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

std::optional<uint16_t> effective_port(const Url& url) {
    return url.port_number() ? url.port_number() : default_port(url.scheme());
}

// A URL serializes "//" after its scheme exactly when it has a host, which
// may be empty (file:///x) — unlike a URL without one (mailto:x).
std::optional<std::string_view> host_of(const Url& url) {
    if (!url.href().substr(url.scheme().size() + 1).starts_with("//")) return std::nullopt;
    return url.hostname();
}

void show(const Window& window) {
    // Unminimizing first brings back a minimized window, not just a hidden one.
    window.unminimize();
    window.show();
    window.focus();
}

}  // namespace

bool same_origin(const Url& a, const Url& b) {
    return a.scheme() == b.scheme() && host_of(a) == host_of(b) && effective_port(a) == effective_port(b);
}

void first_page_shown(const AppHandle& app) {
    FirstPage* first = app.try_state<FirstPage>();
    if (!first) return;
    // The waiting URL and tasks are taken out under the lock and run after it is released;
    // navigate_main_window locks the same state and, with shown now true, goes straight to the
    // window. A second call finds shown set and gets an empty pair.
    auto [waiting, after] = first->state.with_lock([](FirstPage::State& state) {
        if (state.shown) return std::pair<std::optional<Url>, std::vector<std::function<void()>>>{};
        state.shown = true;
        return std::pair{std::exchange(state.waiting, std::nullopt), std::exchange(state.after, {})};
    });
    // The held navigation goes before the put-off tasks.
    if (waiting) navigate_main_window(app, std::move(*waiting));
    for (auto& task : after) task();
}

void after_first_page(const AppHandle& app, std::function<void()> task) {
    FirstPage* first = app.try_state<FirstPage>();
    // Without a FirstPage record, or once the page has shown, the task runs at once on the calling
    // thread; otherwise it is queued.
    bool now = !first || first->state.with_lock([&task](FirstPage::State& state) {
        if (state.shown) return true;
        state.after.push_back(std::move(task));
        return false;
    });
    if (now) task();
}

void navigate_main_window(const AppHandle& app, Url url) {
    if (FirstPage* first = app.try_state<FirstPage>()) {
        bool held = first->state.with_lock([&url](FirstPage::State& state) {
            if (state.shown) return false;
            // Overwriting keeps only the latest request, so the last navigation asked for wins.
            state.waiting = std::move(url);
            return true;
        });
        if (held) return;
    }
    if (auto window = app.window(main_window_label)) window->navigate(std::string(url.href()));
}

void show_main_window(const AppHandle& app) {
    if (auto window = app.window(main_window_label)) show(*window);
}

void open_in_main_window(const AppHandle& app, std::string_view event, uint64_t id, std::string_view path) {
    std::optional<Url> origin = app.state<Shell>().origin.copy();
    std::optional<Window> window = app.window(main_window_label);
    // Without a known origin or a window, nothing is opened and the window is only shown.
    if (origin && window) {
        std::optional<std::string> shown = window->url();
        std::optional<Url> page = shown ? Url::parse(*shown) : std::nullopt;
        if (page && same_origin(*page, *origin)) {
            window->evaluate_script(open_in_page_script(event, std::to_string(id), path));
        } else if (std::optional<Url> target = origin->resolve(path)) {
            navigate_main_window(app, std::move(*target));
        }
    }
    show_main_window(app);
}

void set_dock_badge(const AppHandle& app, uint64_t count) {
    if (!app.window(main_window_label)) return;
    // A count of 0 clears the badge rather than showing zero.
    std::optional<uint64_t> badge = count == 0 ? std::nullopt : std::optional(count);
    auto apply = [app, badge] { app.set_badge_count(badge); };
    // The badge is set on the main thread, at once when already there, otherwise by posting.
    if (app.on_main_thread()) {
        apply();
    } else {
        app.post_to_main(apply);
    }
}

void open_settings(const AppHandle& app) {
    std::optional<Window> window = app.window(main_window_label);
    if (!window) return;
    show(*window);
    window->evaluate_script(page_event_script("velmorant-open-settings"));
}

bool sheet_open(const AppHandle& app) {
    const PageSheet* sheet = app.try_state<PageSheet>();
    // The acquire load pairs with the release store in set_sheet_open.
    return sheet && sheet->open.load(std::memory_order_acquire);
}

void set_sheet_open(const AppHandle& app, bool open) {
    if (PageSheet* sheet = app.try_state<PageSheet>()) sheet->open.store(open, std::memory_order_release);
}

bool close_sheet_if_open(const AppHandle& app, const Window& window) {
    if (!sheet_open(app)) return false;
    // Only asks the page; the answer true tells the caller the close request is spent on the
    // sheet.
    window.evaluate_script(page_event_script("velmorant-close-sheet"));
    return true;
}

}  // namespace velmorant
