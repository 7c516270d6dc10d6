/*
 * Simulates a platform window for tests. Calls from the program append to the public record fields
 * or flip flags, while the test-facing methods (load, fail_load, send, fire, change_theme) call
 * into the WindowDelegate as a page or user would. Page loads never happen inside a call: the
 * constructor and navigate() post them to the SimPlatform queue, so they run only when the loop
 * runs. Cache-clear callbacks wait until finish_cache_removals().
 */
#include "sim/sim_window.hpp"

#include "sim/sim_platform.hpp"

namespace velmorant {

// `visible` starts from the spec, so a window built hidden reports not visible until show() is
// called.
SimWindow::SimWindow(SimPlatform& platform, const WindowSpec& built, WindowDelegate& delegate)
    : spec(built), visible(built.visible), platform_(platform), delegate_(delegate) {
    // The first page loads like any other, once the loop runs.
    platform_.post([this, url = built.url] { load(url); });
}

SimWindow::~SimWindow() { platform_.forget_window(this); }

// The URL is recorded at once, but the page loads later as a top-frame load, so `navigations` can
// run ahead of `loaded`.
void SimWindow::navigate(const std::string& url) {
    navigations.push_back(url);
    platform_.post([this, url] { load(url); });
}

// When `fail_scripts` is set, a refused script is not recorded in `scripts`.
bool SimWindow::evaluate_script(const std::string& script) {
    if (fail_scripts) return false;
    scripts.push_back(script);
    return true;
}

void SimWindow::show() {
    calls.emplace_back("show");
    visible = true;
}

void SimWindow::hide() {
    calls.emplace_back("hide");
    visible = false;
}

void SimWindow::minimize() { calls.emplace_back("minimize"); }

void SimWindow::unminimize() {
    calls.emplace_back("unminimize");
    minimized = false;
}

// Only an unfocused window fires Focused. Two focus() calls record "focus" twice in `calls`, but
// the delegate sees one event.
void SimWindow::focus() {
    calls.emplace_back("focus");
    if (!focused) fire({WindowEvent::Kind::Focused});
}

// Both colour setters share `fail_colors`, and a refused colour is not recorded.
bool SimWindow::set_background_color(Rgba color) {
    if (fail_colors) return false;
    window_colors.push_back(color);
    return true;
}

bool SimWindow::set_webview_background_color(Rgba color) {
    if (fail_colors) return false;
    webview_colors.push_back(color);
    return true;
}

void SimWindow::toggle_maximize() {
    ++maximize_toggles;
    maximized = !maximized;
}

// The callback is held, not run, so a test can check state while the removal is still pending.
void SimWindow::clear_caches(std::function<void()> done) {
    ++cache_clears;
    pending_cache_removals_.push_back(std::move(done));
}

void SimWindow::finish_cache_removals() {
    // Taking the list first means a callback that calls clear_caches() again queues into a fresh
    // list and does not run in this pass. The clear() makes the moved-from vector definitely
    // empty.
    auto pending = std::move(pending_cache_removals_);
    pending_cache_removals_.clear();
    for (auto& done : pending) done();
}

// A refused navigation changes nothing. An allowed one that is not top-frame also stops after the
// decision. A top frame sets current_url before Started, then reports Finished and Painted at
// once.
bool SimWindow::load(const std::string& url, NavigationKind kind) {
    if (!delegate_.decide_navigation(url, kind)) return false;
    if (kind != NavigationKind::TopFrame) return true;
    current_url = url;
    delegate_.page_load(url, PageLoad::Started);
    loaded.push_back(url);
    delegate_.page_load(url, PageLoad::Finished);
    delegate_.page_load(url, PageLoad::Painted);
    return true;
}

// The failure is reported without touching current_url or `loaded`, so the previous page stays
// current.
bool SimWindow::fail_load(const std::string& url, const std::string& reason) {
    if (!delegate_.decide_navigation(url, NavigationKind::TopFrame)) return false;
    delegate_.page_failed(url, reason);
    return true;
}

// With no page loaded yet, the failure carries an empty URL.
void SimWindow::end_web_process(const std::string& reason) { delegate_.page_failed(current_url.value_or(""), reason); }

bool SimWindow::request_download(const std::string& url) {
    return delegate_.decide_download({.kind = DownloadEvent::Kind::Requested,
                                      .url = url,
                                      .destination = "/tmp/download",
                                      .success = false,
                                      .user_asked = true});
}

// The origin falls back to the current page, or to an empty string before any load. Answers are
// appended whenever the delegate invokes the reply, not necessarily during this call.
void SimWindow::send(const std::string& body, const std::optional<std::string>& origin, bool top_frame) {
    PageMessage message{body, origin.value_or(current_url.value_or("")), top_frame};
    delegate_.page_message(message, [this](std::string answer) { answers.push_back(std::move(answer)); });
}

// The focus flag changes before the delegate sees the event, so is_focused() reads the new state
// from inside the handler.
void SimWindow::fire(const WindowEvent& event) {
    if (event.kind == WindowEvent::Kind::Focused) focused = true;
    if (event.kind == WindowEvent::Kind::Unfocused) focused = false;
    delegate_.window_event(event);
}

// The theme is stored first, so theme() already returns it while the delegate handles
// ThemeChanged.
void SimWindow::change_theme(Theme theme) {
    system_theme = theme;
    fire({WindowEvent::Kind::ThemeChanged, theme});
}

}  // namespace velmorant
