#pragma once

// Session buses and notification servers that a test owns: a private
// dbus-daemon on which no server can be started on demand, and a mute
// notification server that takes every notification and never answers.

#include "base/child_process.hpp"
#include "gtk/gobject_holders.hpp"

#include <gio/gio.h>

#include <string>
#include <vector>

namespace velmorant::gui {

// A dbus-daemon of the test's own, announced in DBUS_SESSION_BUS_ADDRESS:
// make it before anything in the process connects to a session bus. It
// knows no services to start, so only what the test runs owns a name;
// with `notification_server`, the bus may start that command as the
// notification server.
class PrivateBus {
public:
    explicit PrivateBus(const std::string& notification_server = {});
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& address() const { return address_; }

private:
    ChildProcess daemon_;
    std::string folder_;
    std::string address_;
};

// Owns org.freedesktop.Notifications on `address`, on the loop the test
// pumps; answers the capabilities (unless `answers_questions` is false) and
// keeps every Notify call unanswered.
class MuteNotificationServer {
public:
    explicit MuteNotificationServer(const std::string& address, bool answers_questions = true);
    ~MuteNotificationServer();
    MuteNotificationServer(const MuteNotificationServer&) = delete;
    MuteNotificationServer& operator=(const MuteNotificationServer&) = delete;

    // Whether it owns the name (after pumping until it does).
    bool owns_name() const { return owned_; }
    size_t notifications_taken() const { return unanswered_.size(); }
    // The parameters of the Notify call at `index`.
    GVariant* notification(size_t index) const {
        return g_dbus_method_invocation_get_parameters(unanswered_.at(index).get());
    }

private:
    static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
                        GDBusMethodInvocation* invocation, gpointer self) noexcept;

    GObjectRef<GDBusConnection> connection_;
    unsigned registration_ = 0;
    unsigned owner_ = 0;
    bool owned_ = false;
    bool answers_questions_ = true;
    std::vector<GObjectRef<GDBusMethodInvocation>> unanswered_;
};

}  // namespace velmorant::gui
