#pragma once

// New mail as desktop notifications, and the page's questions about them.
// Nothing here talks to the notification centre unless the program runs from
// its application bundle (NotificationEnvironment::in_app_bundle).

#include "banner/banner.hpp"
#include "runtime/app.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmorant {

// The answer to the page's permission questions; the value is the index of
// its text in notification_status_text.
enum class NotificationStatus { Ask = 0, Allowed = 1, Denied = 2, Unavailable = 3 };

// "ask", "allowed", "denied" or "unavailable".
std::string_view notification_status_text(NotificationStatus status);

// The backend's reader thread. Logs the news and, inside the bundle, posts
// it as a notification; does not wait for the desktop.
void notify_new_mail(const AppHandle& app, const News& news);

// Any thread. Asks for permission again and posts `banner` once granted;
// returns at once. At most NotificationPostings::max_in_flight postings are
// under way; the rest wait, the same identifier replacing its earlier one.
void post_notification(const AppHandle& app, Banner banner);

// The permission answer of a posting (any thread): posts `banner` when
// granted, else logs that it may not (once, until it may again). `place`
// is the posting's place among those under way, held until it is done.
void add_notification_request(const AppHandle& app, Banner banner, bool granted, std::shared_ptr<void> place = {});

// The outcome of adding a notification (any thread): logs an error.
void report_notification_error(const std::optional<std::string>& error);

// Blocks the calling worker thread (never the main thread): with `request`,
// first asks the user for permission if the desktop still needs to; then
// reads the setting. A permission answer that does not come in time answers
// Ask, settings that do not come in time Unavailable (NotificationEnvironment's limits).
NotificationStatus notification_status(const AppHandle& app, bool request);

// Main thread, once, inside the bundle: clicks on notifications open their
// target from now on.
void install_notification_delegate(const AppHandle& app);

// The main thread: the user clicked the notification `identifier`. Opens its
// mail or project in the main window, or only shows the window when the
// identifier names no target.
void open_notification_target(const AppHandle& app, std::string_view identifier);

}  // namespace velmorant
