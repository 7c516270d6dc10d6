/*
 * Shows desktop notifications through libnotify and asks the notification server for its
 * capabilities over the session bus. Public calls only post work to the main thread through post_,
 * and the results come back there. A successful GetCapabilities call counts as permission and also
 * records whether bodies may carry markup, which show then uses. Each shown notification stays in
 * shown_, keyed by its pointer, until the server closes it. Its default action and "closed" signal
 * carry this object as user data, so they are cut off on failure and in the destructor.
 */
#include "platform/gtk/gtk_notifications.hpp"

#include <memory>
#include <vector>

namespace velmorant {
namespace {

constexpr const char* server_name = "org.freedesktop.Notifications";
constexpr const char* server_path = "/org/freedesktop/Notifications";
constexpr const char* identifier_key = "velmorant-identifier";

using ServerAnswer = std::function<void(GVariant* capabilities)>;  // null: no answer

// Example: subtitle "Re: lunch" and body "ok" give "Re: lunch\nok"; with one of them empty there
// is no newline.
std::string body_text(const NotificationRequest& request, bool markup) {
    // The protocol has no subtitle: it leads the body, on a line of its own.
    std::string text = request.subtitle;
    if (!text.empty() && !request.body.empty()) text += '\n';
    text += request.body;
    // A server that reads markup would take '<' or '&' in the text as tags, so the text is escaped
    // only then.
    if (!markup) return text;
    GCharPtr escaped(g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size())));
    return escaped.get();
}

bool has_capability(GVariant* capabilities, std::string_view wanted) {
    GVariantIter* iter = nullptr;
    g_variant_get(capabilities, "(as)", &iter);
    const char* capability = nullptr;
    bool found = false;
    while (g_variant_iter_loop(iter, "&s", &capability)) found = found || wanted == capability;
    g_variant_iter_free(iter);
    return found;
}

// Calls `done` once: with the server's answer, or with false when no answer
// can come (no session bus, the loop ended).
class PermissionAnswer {
public:
    explicit PermissionAnswer(std::function<void(bool)> done) : done_(std::move(done)) {}
    PermissionAnswer(const PermissionAnswer&) = delete;
    PermissionAnswer& operator=(const PermissionAnswer&) = delete;
    // When the last holder releases it uncalled, for example when no bus appears, done still gets
    // false.
    ~PermissionAnswer() {
        if (done_) guarded("a notification permission answer", [&] { done_(false); });
    }
    // Clearing done_ first makes the destructor skip it, so done runs at most once.
    void operator()(bool granted) { std::exchange(done_, nullptr)(granted); }

private:
    std::function<void(bool)> done_;
};

void ensure_libnotify(const std::string& app_identifier) {
    if (notify_is_initted()) return;
    const char* name = g_get_application_name();
    // libnotify needs an application name; the identifier stands in when GLib has none.
    notify_init(name ? name : app_identifier.c_str());
}

}  // namespace

GtkNotifications::~GtkNotifications() {
    // Notifications libnotify still holds must not call back into us.
    for (auto& [raw, notification] : shown_) {
        // Both the "closed" handler and the default action carry this, so both are removed before
        // the map drops its references.
        g_signal_handlers_disconnect_by_data(raw, this);
        notify_notification_clear_actions(raw);
    }
}

void GtkNotifications::request_authorization(std::function<void(bool granted)> done) {
    auto answer = std::make_shared<PermissionAnswer>(std::move(done));
    // The shared PermissionAnswer survives copies of the lambda and answers false once the last
    // copy is released uncalled.
    post_([this, answer] { ask_server([answer](bool answered) { (*answer)(answered); }); });
}

void GtkNotifications::read_authorization(std::function<void(NotificationAuthorization)> done) {
    post_([this, done = std::move(done)] {
        ask_server([done](bool answered) {
            // No answer means done is never called, leaving the setting unread.
            if (answered) done(NotificationAuthorization::Authorized);
        });
    });
}

void GtkNotifications::add(NotificationRequest request, std::function<void(std::optional<std::string>)> done) {
    post_([this, request = std::move(request), done = std::move(done)]() mutable { show(std::move(request), done); });
}

void GtkNotifications::set_click_handler(std::function<void(const std::string&)> on_click) {
    on_click_ = std::move(on_click);
}

void GtkNotifications::ask_server(std::function<void(bool answered)> answered) {
    bus_.when_ready([this, answered = std::move(answered)](GDBusConnection* connection) {
        // Heap-allocated because it must outlive this lambda; on_capabilities takes ownership and
        // deletes it.
        auto* answer = new ServerAnswer([this, answered](GVariant* capabilities) {
            if (capabilities) body_markup_ = has_capability(capabilities, "body-markup");
            answered(capabilities != nullptr);
        });
        // A timeout of -1 uses the default D-Bus timeout.
        g_dbus_connection_call(connection, server_name, server_path, server_name, "GetCapabilities", nullptr,
                               G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_capabilities, answer);
    });
}

void GtkNotifications::on_capabilities(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    std::unique_ptr<ServerAnswer> answer(static_cast<ServerAnswer*>(data));
    GErrorPtr error;
    // On error the reply is null, which reaches `answered` as false and leaves body_markup_ as it
    // was.
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out());
    guarded("the notification server's answer", [&] { (*answer)(reply); });
    if (reply) g_variant_unref(reply);
}

void GtkNotifications::show(NotificationRequest request, const std::function<void(std::optional<std::string>)>& done) {
    ensure_libnotify(app_identifier_);
    std::string body = body_text(request, body_markup_);
    auto notification = GObjectRef<NotifyNotification>::adopt(
        notify_notification_new(request.title.c_str(), body.empty() ? nullptr : body.c_str(), nullptr));
    NotifyNotification* raw = notification.get();
    // The identifier is copied onto the notification and freed with it; clicked reads it back from
    // there.
    g_object_set_data_full(G_OBJECT(raw), identifier_key, g_strdup(request.identifier.c_str()), g_free);
    notify_notification_set_category(raw, "email.arrived");
    if (!app_identifier_.empty()) notify_notification_set_hint_string(raw, "desktop-entry", app_identifier_.c_str());
    if (request.sound) notify_notification_set_hint_string(raw, "sound-name", "message-new-email");
    notify_notification_add_action(raw, "default", "Open", on_default_action, this, nullptr);
    // The "closed" signal leads to closed(), which releases the shown_ entry.
    g_signal_connect(raw, "closed", G_CALLBACK(on_closed), this);

    GErrorPtr error;
    if (!notify_notification_show(raw, error.out())) {
        // A refused notification is never kept, so its callbacks to this must go before its
        // reference drops.
        g_signal_handlers_disconnect_by_data(raw, this);
        notify_notification_clear_actions(raw);
        done(std::string(error ? error.message() : "the notification server refused it"));
        return;
    }
    // Kept until closed: libnotify reports actions only for notifications still alive.
    shown_.emplace(raw, std::move(notification));
    done(std::nullopt);
}

void GtkNotifications::clicked(NotifyNotification* notification) {
    auto* identifier = static_cast<const char*>(g_object_get_data(G_OBJECT(notification), identifier_key));
    if (identifier && on_click_) on_click_(identifier);
}

void GtkNotifications::closed(NotifyNotification* notification) {
    // Dropped after the signal returns: libnotify still uses it meanwhile.
    auto found = shown_.find(notification);
    if (found == shown_.end()) return;
    // Moving the reference into a posted no-op defers the unref to a later main-loop turn, after
    // this signal returns.
    post_([kept = std::move(found->second)] {});
    shown_.erase(found);
}

void GtkNotifications::on_default_action(NotifyNotification* notification, char*, gpointer self) noexcept {
    guarded("a notification click", [&] { static_cast<GtkNotifications*>(self)->clicked(notification); });
}

void GtkNotifications::on_closed(NotifyNotification* notification, gpointer self) noexcept {
    guarded("a closed notification", [&] { static_cast<GtkNotifications*>(self)->closed(notification); });
}

}  // namespace velmorant
