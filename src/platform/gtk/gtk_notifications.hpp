#pragma once

#include "platform/gtk/gobject_holders.hpp"
#include "platform/gtk/session_bus.hpp"
#include "platform/notifications.hpp"

#include <libnotify/notify.h>

#include <functional>
#include <map>
#include <string>

namespace velmorant {

// Desktop notifications through the org.freedesktop.Notifications server,
// with libnotify. Permission is granted when a server answers on the session
// bus; with none, a settings read is released unanswered. A click is the
// notification's default action; the identifier is kept on the notification.
// The desktop's side may be called from any thread; the work and every
// completion run on the main thread.
class GtkNotifications final : public NotificationCenter {
public:
    using Post = std::function<bool(std::function<void()>)>;

    GtkNotifications(SessionBus& bus, Post post) : bus_(bus), post_(std::move(post)) {}
    ~GtkNotifications() override;
    GtkNotifications(const GtkNotifications&) = delete;
    GtkNotifications& operator=(const GtkNotifications&) = delete;

    // Main thread, before the first notification: the application's
    // identifier, which names its desktop file.
    void set_app_identifier(std::string identifier) { app_identifier_ = std::move(identifier); }

    void request_authorization(std::function<void(bool granted)> done) override;
    void read_authorization(std::function<void(NotificationAuthorization)> done) override;
    void add(NotificationRequest request, std::function<void(std::optional<std::string> error)> done) override;
    void set_click_handler(std::function<void(const std::string& identifier)> on_click) override;

private:
    // Main thread. `answered` gets whether a server answered, and learns its
    // capabilities; without a session bus it is released uncalled.
    void ask_server(std::function<void(bool answered)> answered);
    void show(NotificationRequest request, const std::function<void(std::optional<std::string>)>& done);
    void clicked(NotifyNotification* notification);
    void closed(NotifyNotification* notification);

    static void on_capabilities(GObject* source, GAsyncResult* result, gpointer data) noexcept;
    static void on_default_action(NotifyNotification* notification, char* action, gpointer self) noexcept;
    static void on_closed(NotifyNotification* notification, gpointer self) noexcept;

    SessionBus& bus_;
    Post post_;
    std::string app_identifier_;
    bool body_markup_ = false;  // the server reads markup in the body
    std::function<void(const std::string&)> on_click_;
    // Shown notifications, kept until the server closes them: libnotify only
    // reports actions of notifications that are alive.
    std::map<NotifyNotification*, GObjectRef<NotifyNotification>> shown_;
};

}  // namespace velmorant
