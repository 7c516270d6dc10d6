#include "gtk/gtk_notifications.hpp"

#include "gtk/main_thread.hpp"
#include <gtk/gtk.h>

#include <memory>
#include <string_view>

namespace velmorant {
namespace {

constexpr const char* server_name = "org.freedesktop.Notifications";
constexpr const char* server_path = "/org/freedesktop/Notifications";
constexpr const char* application_name = "Velmorant";
// Questions to the server or the bus are answered at once by a live one; a
// mute one must not hold a permission answer for D-Bus's 25 s.
constexpr int question_deadline_ms = 1500;
// A notification may have the bus start a server first, which takes its
// time; one that never answers frees its place after this.
constexpr int notify_deadline_ms = 10000;

std::string body_text(const NotificationRequest& request, bool markup) {
    // The protocol has no subtitle: it leads the body, on a line of its own.
    std::string text = request.subtitle;
    if (!text.empty() && !request.body.empty()) text += '\n';
    text += request.body;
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

// The application's icon as pixels: the windows' default icon (the largest
// up to 128 pixels wide). Servers that look no icon up by name, dunst among
// them, show these; the others show the same picture.
GVariant* app_icon_image() {
    GList* icons = gtk_window_get_default_icon_list();
    GdkPixbuf* chosen = nullptr;
    for (GList* link = icons; link; link = link->next) {
        auto* icon = static_cast<GdkPixbuf*>(link->data);
        int width = gdk_pixbuf_get_width(icon);
        if (width <= 128 && (!chosen || width > gdk_pixbuf_get_width(chosen))) chosen = icon;
    }
    g_list_free(icons);
    if (!chosen || gdk_pixbuf_get_bits_per_sample(chosen) != 8) return nullptr;
    GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, gdk_pixbuf_read_pixels(chosen),
                                               gdk_pixbuf_get_byte_length(chosen), 1);
    return g_variant_new("(iiibii@ay)", gdk_pixbuf_get_width(chosen), gdk_pixbuf_get_height(chosen),
                         gdk_pixbuf_get_rowstride(chosen), gdk_pixbuf_get_has_alpha(chosen), 8,
                         gdk_pixbuf_get_n_channels(chosen), data);
}

bool cancelled(const GError* error) { return error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

// Calls `done` once: with the server's answer, or with false when no answer
// can come (no session bus, the loop ended).
class PermissionAnswer {
public:
    explicit PermissionAnswer(std::function<void(bool)> done) : done_(std::move(done)) {}
    PermissionAnswer(const PermissionAnswer&) = delete;
    PermissionAnswer& operator=(const PermissionAnswer&) = delete;
    ~PermissionAnswer() {
        if (done_) guarded("a notification permission answer", [&] { done_(false); });
    }
    void operator()(bool granted) { std::exchange(done_, nullptr)(granted); }

private:
    std::function<void(bool)> done_;
};

// One call in flight; deleted by its completion. A cancelled call means the
// notification centre is gone: the completion then touches nothing.
struct BusCall {
    std::function<void(GVariant* reply, const GError* error)> finish;
};

void finish_bus_call(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    std::unique_ptr<BusCall> call(static_cast<BusCall*>(data));
    GErrorPtr error;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out());
    if (cancelled(error.get())) {
        // What the completion owns may still answer its waiter, but it must
        // not reach the centre.
        guarded("a forgotten notification call", [&] { call->finish = nullptr; });
    } else {
        guarded("the notification server's answer", [&] { call->finish(reply, error.get()); });
    }
    if (reply) g_variant_unref(reply);
}

bool no_owner(const GError* error) {
    return error && (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                     g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER));
}

}  // namespace

GtkNotifications::GtkNotifications(SessionBus& bus, Post post)
    : bus_(bus), post_(std::move(post)), cancellable_(GObjectRef<GCancellable>::adopt(g_cancellable_new())) {}

GtkNotifications::~GtkNotifications() {
    g_cancellable_cancel(cancellable_.get());
    if (subscription_) g_dbus_connection_signal_unsubscribe(listening_on_.get(), subscription_);
}

void GtkNotifications::request_authorization(std::function<void(bool granted)> done) {
    auto answer = std::make_shared<PermissionAnswer>(std::move(done));
    post_([this, answer] { ask_server(true, [answer](bool answered) { (*answer)(answered); }); });
}

void GtkNotifications::read_authorization(std::function<void(NotificationAuthorization)> done) {
    post_([this, done = std::move(done)] {
        ask_server(false, [done](bool answered) {
            if (answered) done(NotificationAuthorization::Authorized);
        });
    });
}

void GtkNotifications::add(NotificationRequest request, std::function<void(std::optional<std::string>)> done) {
    post_([this, request = std::move(request), done = std::move(done)]() mutable {
        bus_.when_ready([this, request = std::move(request), done = std::move(done)](GDBusConnection* connection) {
            listen(connection);
            show(connection, request, done);
        });
    });
}

void GtkNotifications::set_click_handler(std::function<void(const std::string&)> on_click) {
    expect_main_thread();
    on_click_ = std::move(on_click);
}

void GtkNotifications::ask_server(bool may_start_server, std::function<void(bool answered)> answered) {
    bus_.when_ready([this, may_start_server, answered = std::move(answered)](GDBusConnection* connection) {
        auto* call = new BusCall{[this, connection = GObjectRef<GDBusConnection>::retain(connection), may_start_server,
                                  answered](GVariant* capabilities, const GError* error) {
            if (capabilities) body_markup_ = has_capability(capabilities, "body-markup");
            if (capabilities || !may_start_server || !no_owner(error)) {
                answered(capabilities != nullptr);
                return;
            }
            // None runs, but the bus would start one for a notification.
            ask_bus_for_activatable(connection.get(), answered);
        }};
        // Without a server owning the name the bus answers at once, instead
        // of starting one that may never come up while someone waits.
        g_dbus_connection_call(connection, server_name, server_path, server_name, "GetCapabilities", nullptr,
                               G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, question_deadline_ms,
                               cancellable_.get(), finish_bus_call, call);
    });
}

void GtkNotifications::ask_bus_for_activatable(GDBusConnection* connection, const std::function<void(bool)>& answered) {
    auto* call = new BusCall{[answered](GVariant* names, const GError*) {
        bool listed = false;
        if (names) {
            GVariantIter* iter = nullptr;
            g_variant_get(names, "(as)", &iter);
            const char* name = nullptr;
            while (g_variant_iter_loop(iter, "&s", &name)) listed = listed || std::string_view(name) == server_name;
            g_variant_iter_free(iter);
        }
        answered(listed);
    }};
    g_dbus_connection_call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
                           question_deadline_ms, cancellable_.get(), finish_bus_call, call);
}

void GtkNotifications::show(GDBusConnection* connection, NotificationRequest request, Done done) {
    const std::string identifier = request.identifier;
    if (in_flight_.contains(identifier)) {
        // The earlier one's id is not known yet; this one follows it and
        // takes its place on the screen.
        auto [queued, fresh] = queued_.try_emplace(identifier, Queued{request, done});
        if (!fresh) {
            Done superseded = std::exchange(queued->second, Queued{std::move(request), std::move(done)}).done;
            superseded(std::nullopt);
        }
        return;
    }
    auto known = id_of_.find(identifier);
    uint32_t replaces = known == id_of_.end() ? 0 : known->second;

    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "Open");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "category", g_variant_new_string("email.arrived"));
    if (!app_identifier_.empty()) {
        g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(app_identifier_.c_str()));
    }
    if (request.sound) g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string("message-new-email"));
    if (GVariant* image = app_icon_image()) g_variant_builder_add(&hints, "{sv}", "image-data", image);
    std::string body = body_text(request, body_markup_);
    GVariant* parameters = g_variant_new("(susssasa{sv}i)", application_name, replaces, app_identifier_.c_str(),
                                         request.title.c_str(), body.c_str(), &actions, &hints, -1);

    in_flight_.insert(identifier);
    auto* call = new BusCall{[this, identifier, done = std::move(done)](GVariant* reply, const GError* error) {
        shown(identifier, reply, error, done);
    }};
    // A server may be started for this, and may take its time: nothing waits.
    g_dbus_connection_call(connection, server_name, server_path, server_name, "Notify", parameters,
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, notify_deadline_ms, cancellable_.get(),
                           finish_bus_call, call);
}

void GtkNotifications::shown(const std::string& identifier, GVariant* reply, const GError* error, const Done& done) {
    in_flight_.erase(identifier);
    if (reply) {
        uint32_t id = 0;
        g_variant_get(reply, "(u)", &id);
        if (auto old = id_of_.find(identifier); old != id_of_.end() && old->second != id)
            identifier_of_.erase(old->second);
        id_of_[identifier] = id;
        identifier_of_[id] = identifier;
        done(std::nullopt);
    } else {
        done(std::string(error ? error->message : "the notification server refused it"));
    }
    auto next = queued_.find(identifier);
    if (next == queued_.end()) return;
    Queued queued = std::move(next->second);
    queued_.erase(next);
    if (listening_on_) show(listening_on_.get(), std::move(queued.request), std::move(queued.done));
}

void GtkNotifications::listen(GDBusConnection* connection) {
    if (subscription_) return;
    listening_on_ = GObjectRef<GDBusConnection>::retain(connection);
    // Any sender: the name's owner may change while the program runs.
    subscription_ = g_dbus_connection_signal_subscribe(connection, nullptr, server_name, nullptr, server_path, nullptr,
                                                       G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
}

void GtkNotifications::signalled(const char* signal, GVariant* parameters) {
    std::string_view name = signal;
    if (name == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        uint32_t id = 0;
        const char* action = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &action);
        auto found = identifier_of_.find(id);
        if (found == identifier_of_.end() || std::string_view(action) != "default" || !on_click_) return;
        std::string identifier = found->second;
        on_click_(identifier);
    } else if (name == "NotificationClosed" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        uint32_t id = 0;
        uint32_t reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        auto found = identifier_of_.find(id);
        if (found == identifier_of_.end()) return;
        id_of_.erase(found->second);
        identifier_of_.erase(found);
    }
}

void GtkNotifications::on_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                                 GVariant* parameters, gpointer self) noexcept {
    guarded("a notification signal", [&] { static_cast<GtkNotifications*>(self)->signalled(signal, parameters); });
}

}  // namespace velmorant
