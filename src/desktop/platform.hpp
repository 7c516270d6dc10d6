#pragma once

#include "base/clock.hpp"
#include "desktop/alerts.hpp"
#include "desktop/menu.hpp"
#include "desktop/notifications.hpp"
#include "desktop/page_files.hpp"
#include "desktop/panel.hpp"
#include "desktop/window.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace velmorant {

// What the runtime needs from a desktop. Implemented by gtk (the
// product) and tests/sim (tests). Each method names the thread it runs on.
class Platform {
public:
    virtual ~Platform() = default;

    // Main thread, once. Runs the event loop: calls `ready` once the loop
    // runs, before any task posted earlier, then serves tasks in the order
    // they were posted and the desktop's events until quit() is called.
    virtual void run(std::function<void()> ready) = 0;

    // Any thread. Queues `task` to run on the main thread; false once the loop
    // has ended, and the task is then dropped.
    virtual bool post(std::function<void()> task) = 0;

    // Main thread. Ends the loop once the current task returns. Tasks still
    // queued are dropped unrun (destroyed on the main thread), open alerts
    // are closed and answer "closed", and later posts answer false.
    virtual void quit() = 0;

    // Main thread, before run(). `handler` runs on the main thread whenever the
    // desktop asks the application to quit (SIGTERM, SIGINT, the session).
    virtual void set_quit_request_handler(std::function<void()> handler) = 0;

    // Any thread. One clock for the platform's life; the application keeps
    // the reference, so a clock that threads may read after the platform has
    // gone (the system's) must outlive it.
    virtual Clock& clock() = 0;

    // Main thread, once, before any window is built: the application's
    // identifier (its desktop file is "<identifier>.desktop") and the files
    // its own URL scheme serves.
    virtual void register_app(const std::string& identifier, std::shared_ptr<const PageFiles> files) = 0;

    // Main thread. Builds a window; `delegate` outlives it.
    virtual std::expected<std::unique_ptr<PlatformWindow>, std::string> create_window(const WindowSpec& spec,
                                                                                      WindowDelegate& delegate) = 0;

    // Main thread. The application's unread badge; none removes it.
    virtual void set_badge_count(std::optional<uint64_t> count) = 0;

    // The menu bar and the status area.
    virtual PlatformMenus& menus() = 0;

    // The notification centre.
    virtual NotificationCenter& notifications() = 0;

    // The pop-down panel at the top of the screen.
    virtual PlatformPanel& panel() = 0;
    // Modal alerts.
    virtual Alerts& alerts() = 0;
};

}  // namespace velmorant
