/*
 * Turns new mail into desktop notifications, answers permission queries, and opens the mail or
 * project that a clicked notification names. Postings are throttled through the shared
 * NotificationPostings record: post_notification either takes an in-flight place or queues the
 * banner, start_posting asks for authorization, and add_notification_request hands the request to
 * the notification centre. Each place is a shared pointer whose deleter runs when its last
 * callback is released; that deleter either frees the place or starts the oldest waiting banner on
 * it. Status queries block their thread on one-shot channels, bounded by the environment's time
 * limits.
 */
#include "banner/notifications.hpp"

#include "banner/notification_environment.hpp"
#include "base/log.hpp"
#include "base/one_shot.hpp"
#include "runtime/main_window_service.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

namespace velmorant {
namespace {

// Indexed by the NotificationStatus value, so the entries must stay in the enum's order.
constexpr std::array<std::string_view, 4> status_texts = {"ask", "allowed", "denied", "unavailable"};

NotificationCenter& center(const AppHandle& app) { return app.notifications(); }

// Provisional and ephemeral grants count as allowed; the return after the switch covers a value
// outside the listed ones.
NotificationStatus status_of(NotificationAuthorization authorization) {
    switch (authorization) {
    case NotificationAuthorization::NotDetermined: return NotificationStatus::Ask;
    case NotificationAuthorization::Denied: return NotificationStatus::Denied;
    case NotificationAuthorization::Authorized:
    case NotificationAuthorization::Provisional:
    case NotificationAuthorization::Ephemeral: return NotificationStatus::Allowed;
    }
    return NotificationStatus::Allowed;
}

// Whether the desktop answered the permission request in time; what it
// answered does not matter here.
bool permission_answered(const AppHandle& app, const NotificationEnvironment& environment) {
    // The handler owns the only sender: released unanswered, it closes the
    // channel and the wait ends at once.
    auto [sender, receiver] = OneShot<bool>::make();
    center(app).request_authorization([sender = std::move(sender)](bool) { sender.send(true); });
    // Nullopt on a timeout or on a dropped handler; notification_status then answers Ask without
    // reading the settings.
    return receiver.receive_for(environment.permission_answer_limit).has_value();
}

std::optional<NotificationStatus> settings_status(const AppHandle& app, const NotificationEnvironment& environment) {
    auto [sender, receiver] = OneShot<NotificationStatus>::make();
    center(app).read_authorization([sender = std::move(sender)](NotificationAuthorization authorization) {
        sender.send(status_of(authorization));
    });
    // Nullopt when the settings are not read within settings_limit; the caller turns that into
    // Unavailable.
    return receiver.receive_for(environment.settings_limit);
}

using Said = NotificationPostings::Said;

// Logs a state only when it differs from the one the log said last.
template <class Log>
void say_once(NotificationPostings& postings, Said state, Log log_it) {
    // exchange stores the new state and returns the old one in a single step, so two threads
    // reporting the same state log it only once.
    if (postings.said.exchange(state) != state) log_it();
}

void start_posting(const AppHandle& app, std::shared_ptr<NotificationPostings> postings, Banner banner);

// Its place is free once the posting's last callback is gone, answered or
// dropped unanswered; the next waiting one takes it.
std::shared_ptr<void> posting_place(const AppHandle& app, std::shared_ptr<NotificationPostings> postings) {
    // A null pointer with a custom deleter: it owns nothing, but its copies travel in callbacks,
    // and the deleter runs when the last copy goes. Example: with 8 in flight and 2 waiting, a
    // finished posting pops the oldest waiting banner and reuses the place, so in_flight stays 8;
    // only when the queue is empty does it drop to 7.
    return std::shared_ptr<void>(nullptr, [app, postings = std::move(postings)](void*) {
        std::optional<Banner> next;
        {
            std::lock_guard lock(postings->mutex);
            if (postings->waiting.empty()) {
                --postings->in_flight;
            } else {
                next = std::move(postings->waiting.front());
                postings->waiting.pop_front();
            }
        }
        // Started after the lock is released, because start_posting calls into the notification
        // centre and may in turn run this deleter.
        if (next) start_posting(app, postings, std::move(*next));
    });
}

void start_posting(const AppHandle& app, std::shared_ptr<NotificationPostings> postings, Banner banner) {
    std::shared_ptr<void> place = posting_place(app, std::move(postings));
    // Authorization is asked for each banner. The place travels on into add_notification_request,
    // so the slot stays taken until that call and its callbacks let go.
    center(app).request_authorization([app, banner = std::move(banner), place](bool granted) mutable {
        add_notification_request(app, std::move(banner), granted, place);
    });
}

void open_target(const AppHandle& app, const MainWindowService& main, const OpenTarget& target) {
    switch (target.kind) {
    case OpenTarget::Kind::Project:
        log("opens project {} from a notification", target.id);
        // Each kind gets its own event name and a path carrying the id; project 42, for example,
        // gives "/?pin=42".
        main.open(app, "velmorant-open-project", target.id, fmt::format("/?pin={}", target.id));
        return;
    case OpenTarget::Kind::Mail:
        log("opens email {} from a notification", target.id);
        main.open(app, "velmorant-open-mail", target.id, fmt::format("/?view=mail&mail={}", target.id));
        return;
    }
}

}  // namespace

std::string_view notification_status_text(NotificationStatus status) {
    return status_texts[static_cast<size_t>(status)];
}

void notify_new_mail(const AppHandle& app, const News& news) {
    log("shows new mail as a notification ({})", news.count);
    const NotificationEnvironment& environment = app.state<NotificationEnvironment>();
    // Outside the bundle nothing is posted, and the log says so only once until another state is
    // logged.
    if (!environment.in_app_bundle()) {
        say_once(*environment.postings, Said::Outside, [] { log("shows notifications only as an app in its bundle"); });
        return;
    }
    post_notification(app, make_banner(news));
}

void post_notification(const AppHandle& app, Banner banner) {
    std::shared_ptr<NotificationPostings> postings = app.state<NotificationEnvironment>().postings;
    {
        std::lock_guard lock(postings->mutex);
        // At the limit, a banner whose identifier matches a waiting one replaces it in place and
        // keeps that queue position; otherwise it joins the end, and the oldest is dropped once 64
        // are waiting.
        if (postings->in_flight >= NotificationPostings::max_in_flight) {
            auto same = std::ranges::find(postings->waiting, banner.identifier, &Banner::identifier);
            if (same != postings->waiting.end()) {
                *same = std::move(banner);
                return;
            }
            if (postings->waiting.size() >= NotificationPostings::max_waiting) postings->waiting.pop_front();
            postings->waiting.push_back(std::move(banner));
            return;
        }
        // The place is counted under the lock, before start_posting runs, so concurrent callers
        // never exceed max_in_flight.
        ++postings->in_flight;
    }
    start_posting(app, std::move(postings), std::move(banner));
}

void add_notification_request(const AppHandle& app, Banner banner, bool granted, std::shared_ptr<void> place) {
    NotificationPostings& postings = *app.state<NotificationEnvironment>().postings;
    // A refusal returns here and releases this copy of the place; the slot frees once the
    // authorization callback's copy is gone too.
    if (!granted) {
        say_once(postings, Said::Refused, [] { log("may not show notifications (Settings)"); });
        return;
    }
    // A granted posting resets the logged state, so a later refusal or an out-of-bundle state is
    // logged again.
    postings.said.store(Said::Nothing);
    NotificationRequest request{
        .identifier = std::move(banner.identifier),
        .title = std::move(banner.title),
        .subtitle = std::move(banner.subtitle),
        .body = std::move(banner.body),
        .thread = std::move(banner.thread),
        .sound = true,
    };
    // The completion callback holds the place only to keep the slot taken until the centre answers
    // or drops the callback.
    center(app).add(std::move(request), [place = std::move(place)](const std::optional<std::string>& error) {
        report_notification_error(error);
    });
}

void report_notification_error(const std::optional<std::string>& error) {
    if (error) log("could not show a notification: {}", *error);
}

NotificationStatus notification_status(const AppHandle& app, bool request) {
    const NotificationEnvironment& environment = app.state<NotificationEnvironment>();
    // When request is set, an unanswered permission prompt answers Ask; otherwise the current
    // settings decide.
    if (request && !permission_answered(app, environment)) return NotificationStatus::Ask;
    return settings_status(app, environment).value_or(NotificationStatus::Unavailable);
}

void install_notification_delegate(const AppHandle& app) {
    // The handle lives as long as the desktop's notification centre: clicks
    // may come until the process ends.
    center(app).set_click_handler([app](const std::string& identifier) { open_notification_target(app, identifier); });
}

void open_notification_target(const AppHandle& app, std::string_view identifier) {
    const MainWindowService& main = app.state<MainWindowService>();
    // An identifier that names no target only brings the main window forward.
    if (std::optional<OpenTarget> target = parse_notification_id(identifier)) {
        open_target(app, main, *target);
    } else {
        main.show(app);
    }
}

}  // namespace velmorant
