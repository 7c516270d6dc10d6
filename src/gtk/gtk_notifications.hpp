#pragma once

#include "desktop/notifications.hpp"
#include "gtk/gobject_holders.hpp"
#include "gtk/session_bus.hpp"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace velmorant {

// Desktop notifications through the org.freedesktop.Notifications server,
// spoken to directly over D-Bus with asynchronous calls only: a server that
// takes a notification and never answers holds up nothing else. Permission
// is granted when a server answers on the session bus, or when the bus would
// start one for a notification; a settings read with none owning the name is
// released unanswered at once. A notification
// posted again under the same identifier replaces the one the server shows
// for it. A click is the notification's default action.
// The desktop's side may be called from any thread; the work and every
// completion run on the main thread.
class GtkNotifications final : public NotificationCenter {
public:
    using Post = std::function<bool(std::function<void()>)>;

    GtkNotifications(SessionBus& bus, Post post);
    ~GtkNotifications() override;
    GtkNotifications(const GtkNotifications&) = delete;
    GtkNotifications& operator=(const GtkNotifications&) = delete;

    // Main thread, before the first notification: the application's
    // identifier, which names its desktop file and its icon.
    void set_app_identifier(std::string identifier) { app_identifier_ = std::move(identifier); }

    void request_authorization(std::function<void(bool granted)> done) override;
    void read_authorization(std::function<void(NotificationAuthorization)> done) override;
    void add(NotificationRequest request, std::function<void(std::optional<std::string> error)> done) override;
    void set_click_handler(std::function<void(const std::string& identifier)> on_click) override;

    using Done = std::function<void(std::optional<std::string>)>;

private:
    struct Queued {
        NotificationRequest request;
        Done done;
    };

    // Main thread. `answered` gets whether a server answered, and learns its
    // capabilities; without a session bus it is released uncalled. Only a
    // permission request may have the bus start a server.
    void ask_server(bool may_start_server, std::function<void(bool answered)> answered);
    void ask_bus_for_activatable(GDBusConnection* connection, const std::function<void(bool)>& answered);
    void show(GDBusConnection* connection, NotificationRequest request, Done done);
    void shown(const std::string& identifier, GVariant* reply, const GError* error, const Done& done);
    void listen(GDBusConnection* connection);
    void signalled(const char* signal, GVariant* parameters);

    static void on_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                          GVariant* parameters, gpointer self) noexcept;

    SessionBus& bus_;
    Post post_;
    GObjectRef<GCancellable> cancellable_;
    std::string app_identifier_;
    bool body_markup_ = false;  // the server reads markup in the body
    std::function<void(const std::string&)> on_click_;
    GObjectRef<GDBusConnection> listening_on_;
    unsigned subscription_ = 0;
    // What the server shows, both ways: its id for each identifier (passed
    // as the id to replace), and the identifier of each id (for a click).
    std::map<std::string, uint32_t, std::less<>> id_of_;
    std::map<uint32_t, std::string> identifier_of_;
    // Identifiers whose posting waits for the server's id; a later posting
    // of one waits here, so it replaces instead of adding a second.
    std::set<std::string, std::less<>> in_flight_;
    std::map<std::string, Queued, std::less<>> queued_;
};

}  // namespace velmorant
