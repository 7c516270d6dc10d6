#pragma once

#include "base/locked.hpp"
#include "base/url.hpp"
#include "runtime/app.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace velmorant {

// Whether the main window's page has a sheet open. Set by the page's
// `sheet_shown` report, cleared whenever a page starts loading in the main
// window. A managed record: without it registered, no sheet is ever open.
// Acquire loads, release stores.
struct PageSheet {
    std::atomic<bool> open{false};
};

// Any thread. Whether the main window's page has a sheet open.
bool sheet_open(const AppHandle& app);
// Any thread. Records whether the main window's page has a sheet open.
void set_sheet_open(const AppHandle& app, bool open);

// The label of the one window.
inline constexpr std::string_view main_window_label = "main";

// Whether the main window has shown its first page yet. Until it has, a
// navigation waits (the last one asked for wins) and work that the first
// frame does not need is put off, so the start page is on screen before
// anything replaces it or competes with it. Without this record registered,
// nothing waits.
struct FirstPage {
    struct State {
        bool shown = false;
        std::optional<Url> waiting;
        std::vector<std::function<void()>> after;
    };
    Locked<State> state;
};

// Main thread. The main window's first page has been shown (or can never
// be): the waiting navigation goes ahead, then the put-off work runs.
void first_page_shown(const AppHandle& app);

// Runs `task` on the main thread once the first page has been shown; at once
// when it has been already.
void after_first_page(const AppHandle& app, std::function<void()> task);

// Every operation below may be called from any thread; the window work runs
// on the main thread. Without a window "main" they do nothing, and none of
// them reports a failure.

// Same scheme, same host (two absent hosts are equal) and same port, with
// the default ports of http, ws, https, wss and ftp filled in.
bool same_origin(const Url& a, const Url& b);

// Loads `url` in the main window, once its first page has been shown.
void navigate_main_window(const AppHandle& app, Url url);

// Unminimizes, shows and focuses the main window.
void show_main_window(const AppHandle& app);

// Opens `path` of the backend in the main window, then shows the window.
// When the window shows a page of the backend's origin, the page gets the
// cancelable event `event` with `id` as its detail and moves to `path` unless
// a listener cancels it; otherwise the window navigates to the origin joined
// with `path`. Before the origin is known it only shows the window.
void open_in_main_window(const AppHandle& app, std::string_view event, uint64_t id, std::string_view path);

// The dock badge: the count, or no badge for 0.
void set_dock_badge(const AppHandle& app, uint64_t count);

// Shows the main window and asks its page to open the settings.
void open_settings(const AppHandle& app);

// When the page has a sheet open, asks it to close the sheet and answers
// true; otherwise answers false.
bool close_sheet_if_open(const AppHandle& app, const Window& window);

}  // namespace velmorant
