#include "banner/notifications.hpp"

#include "banner/notification_environment.hpp"
#include "runtime/main_window_service.hpp"
#include "base/log.hpp"
#include "base/one_shot.hpp"

#include <array>
#include <utility>

namespace velmorant {
namespace {

constexpr std::array<std::string_view, 4> status_texts = {"ask", "allowed", "denied", "unavailable"};

NotificationCenter& center(const AppHandle& app) { return app.notifications(); }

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
    return receiver.receive_for(environment.permission_answer_limit).has_value();
}

std::optional<NotificationStatus> settings_status(const AppHandle& app, const NotificationEnvironment& environment) {
    auto [sender, receiver] = OneShot<NotificationStatus>::make();
    center(app).read_authorization([sender = std::move(sender)](NotificationAuthorization authorization) {
        sender.send(status_of(authorization));
    });
    return receiver.receive_for(environment.settings_limit);
}

void open_target(const AppHandle& app, const MainWindowService& main, const OpenTarget& target) {
    switch (target.kind) {
        case OpenTarget::Kind::Project:
            log("opens project {} from a notification", target.id);
            main.open(app, "velmorant-open-project", target.id, fmt::format("/?pin={}", target.id));
            return;
        case OpenTarget::Kind::Mail:
            log("opens email {} from a notification", target.id);
            main.open(app, "velmorant-open-mail", target.id,
                                      fmt::format("/?view=mail&mail={}", target.id));
            return;
    }
}

}  // namespace

std::string_view notification_status_text(NotificationStatus status) {
    return status_texts[static_cast<size_t>(status)];
}

void notify_new_mail(const AppHandle& app, const News& news) {
    log("shows new mail as a notification ({})", news.count);
    if (!app.state<NotificationEnvironment>().in_app_bundle()) {
        log("shows notifications only as an app in its bundle");
        return;
    }
    post_notification(app, make_banner(news));
}

void post_notification(const AppHandle& app, Banner banner) {
    center(app).request_authorization([app, banner = std::move(banner)](bool granted) mutable {
        add_notification_request(app, std::move(banner), granted);
    });
}

void add_notification_request(const AppHandle& app, Banner banner, bool granted) {
    if (!granted) {
        log("may not show notifications (Settings)");
        return;
    }
    NotificationRequest request{
        .identifier = std::move(banner.identifier),
        .title = std::move(banner.title),
        .subtitle = std::move(banner.subtitle),
        .body = std::move(banner.body),
        .thread = std::move(banner.thread),
        .sound = true,
    };
    center(app).add(std::move(request), report_notification_error);
}

void report_notification_error(const std::optional<std::string>& error) {
    if (error) log("could not show a notification: {}", *error);
}

NotificationStatus notification_status(const AppHandle& app, bool request) {
    const NotificationEnvironment& environment = app.state<NotificationEnvironment>();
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
    if (std::optional<OpenTarget> target = parse_notification_id(identifier)) {
        open_target(app, main, *target);
    } else {
        main.show(app);
    }
}

}  // namespace velmorant
