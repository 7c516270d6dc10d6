#pragma once

#include "base/clock.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmorant {

struct Rgba {
    uint8_t r = 0, g = 0, b = 0, a = 255;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

enum class Theme { Light, Dark, Unknown };

// A page load commits (Started), ends whole (Finished), then shows its first
// frame (Painted; or it gave up waiting, as a hidden window draws nothing).
enum class PageLoad { Started, Finished, Painted };

// What the web view asks before it downloads: a request, or the notice that a
// download ended.
struct DownloadEvent {
    enum class Kind { Requested, Finished };
    Kind kind = Kind::Requested;
    std::string url;
    std::string destination;  // proposed path (Requested) or saved path (Finished), may be empty
    bool success = false;     // Finished
    bool user_asked = false;  // Requested: a fresh act of the user started it
};

struct WindowEvent {
    // PrintRequested: the page called window.print(); the platform printed
    // nothing itself.
    enum class Kind { CloseRequested, Focused, Unfocused, ThemeChanged, PrintRequested, Other };
    Kind kind = Kind::Other;
    Theme theme = Theme::Unknown;  // ThemeChanged
};

// What navigations a web view submits to its window's navigation rule. Only
// TopFrame navigations (asked for by the user in the top document) and
// NewWindow requests (submitted only when a user's act made them) may be
// handed outside the window. A web view
// that cannot tell which frame navigates submits every other navigation (a
// frame's, or the top frame's own: a script, a refresh, a redirect) as
// Unprompted; Subframe is a frame's navigation where it can tell.
enum class NavigationKind { TopFrame, Subframe, NewWindow, Unprompted };

// A command sent by the page's bridge script, as the platform hands it over.
struct PageMessage {
    std::string body;    // the bridge's JSON text
    std::string origin;  // address of the document that sent it; its origin decides admission
    bool from_top_frame = true;
};

// Settings a window is built with.
struct WindowSpec {
    std::string label;
    std::string url;  // first page
    std::string title;
    int width = 800, height = 600;
    int min_width = 0, min_height = 0;
    bool visible = true;
    bool overlay_title_bar = false;  // content under a transparent title bar
    bool hide_title = false;
    bool drag_drop_handler = true;  // the platform's own file drop handling
    std::string init_script;        // runs at document start, top frame only
    std::string bridge_script;      // the runtime's page object, top frame only
    std::span<const uint8_t> icon_rgba;
    uint32_t icon_width = 0, icon_height = 0;
    // The same icon in larger sizes, as PNG files: task bars and docks pick
    // the size they draw.
    std::vector<std::span<const uint8_t>> icon_pngs;
};

// The runtime's side of a window: the platform calls it on the main thread.
class WindowDelegate {
public:
    virtual ~WindowDelegate() = default;
    // true lets the web view load `url`.
    virtual bool decide_navigation(const std::string& url, NavigationKind kind) = 0;
    // true lets the download go on (Requested) or acknowledges it (Finished).
    virtual bool decide_download(const DownloadEvent& event) = 0;
    // Reported when a load commits (Started) and when a committed load ends
    // whole (Finished); a load that is refused, cancelled or fails reports
    // neither start nor end.
    virtual void page_load(const std::string& url, PageLoad event) = 0;
    // The page at `url` cannot be shown: its load failed for a reason other
    // than a cancel or a refusal, or the web process under it ended. `reason`
    // says why, in words a user can read.
    virtual void page_failed(const std::string& url, const std::string& reason) = 0;
    virtual void window_event(const WindowEvent& event) = 0;
    // A bridge request; `reply` takes the bridge's JSON answer text and may be
    // called later, from any thread, exactly once.
    virtual void page_message(const PageMessage& message, std::function<void(std::string)> reply) = 0;
};

// A native window with one web view. Main thread only. Operations report
// failure as false where the callers care; most do not.
class PlatformWindow {
public:
    virtual ~PlatformWindow() = default;

    virtual void navigate(const std::string& url) = 0;
    virtual bool evaluate_script(const std::string& script) = 0;
    virtual std::optional<std::string> url() const = 0;

    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void minimize() = 0;
    virtual void unminimize() = 0;
    virtual void focus() = 0;
    virtual bool is_visible() const = 0;
    virtual bool is_focused() const = 0;

    virtual Theme theme() const = 0;
    virtual bool set_background_color(Rgba color) = 0;          // the window's own
    virtual bool set_webview_background_color(Rgba color) = 0;  // the web view's

    virtual void start_dragging() = 0;  // with the pressed pointer
    virtual void toggle_maximize() = 0;

    // Removes the web view's disk and memory caches; `done` runs on the main
    // thread once they are gone.
    virtual void clear_caches(std::function<void()> done) = 0;
    // Prints the page with the given margins, in points, modal for the window.
    virtual void print(double margin_points) = 0;
};

}  // namespace velmorant
