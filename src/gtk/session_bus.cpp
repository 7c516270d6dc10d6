/*
 * Connects to the D-Bus session bus at most once, in the background, and hands the connection to
 * each when_ready caller. The first call moves Idle to Connecting. g_bus_get's answer then makes
 * it Ready or Absent and runs the queued callbacks in order. The destructor cancels a pending
 * connect, so the callback returns early.
 */
#include "gtk/session_bus.hpp"

#include <cstdlib>
#include <string>

namespace velmorant {
namespace {

// GLib would otherwise try to start a bus of its own through X11 autolaunch
// when none is announced; a desktop without a session bus gets no bus here.
bool session_bus_announced() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime_dir || !*runtime_dir) return false;
    // With XDG_RUNTIME_DIR=/run/user/1000 this tests /run/user/1000/bus; any file there counts.
    std::string socket = std::string(runtime_dir) + "/bus";
    return g_file_test(socket.c_str(), G_FILE_TEST_EXISTS);
}

}  // namespace

SessionBus::SessionBus() : cancellable_(GObjectRef<GCancellable>::adopt(g_cancellable_new())) {}

SessionBus::~SessionBus() { g_cancellable_cancel(cancellable_.get()); }

void SessionBus::when_ready(std::function<void(GDBusConnection*)> use, std::function<void()> absent) {
    switch (state_) {
    case State::Ready: use(connection_.get()); return;
    case State::Absent:
        if (absent) absent();
        return;
    case State::Connecting: waiting_.push_back({std::move(use), std::move(absent)}); return;
    case State::Idle:
        // This is decided once: Absent is final, so later calls go straight to `absent` without
        // rechecking the environment.
        if (!session_bus_announced()) {
            state_ = State::Absent;
            if (absent) absent();
            return;
        }
        state_ = State::Connecting;
        waiting_.push_back({std::move(use), std::move(absent)});
        g_bus_get(G_BUS_TYPE_SESSION, cancellable_.get(), &SessionBus::on_connected, this);
        return;
    }
}

void SessionBus::on_connected(GObject*, GAsyncResult* result, gpointer self) noexcept {
    GErrorPtr error;
    GDBusConnection* connection = g_bus_get_finish(result, error.out());
    // A cancelled call means this object is gone: touch nothing.
    if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    guarded("the session bus connection", [&] { static_cast<SessionBus*>(self)->connected(connection); });
}

void SessionBus::connected(GDBusConnection* connection) {
    // The list is moved out first, so a waiter that calls when_ready again runs at once under the
    // new state rather than joining a list being walked.
    auto waiting = std::move(waiting_);
    waiting_.clear();
    if (!connection) {
        state_ = State::Absent;
        for (auto& waiter : waiting) {
            if (waiter.absent) waiter.absent();
        }
        return;
    }
    // g_bus_get_finish hands over a full reference, so it is adopted, not retained.
    connection_ = GObjectRef<GDBusConnection>::adopt(connection);
    state_ = State::Ready;
    for (auto& waiter : waiting) waiter.use(connection);
}

}  // namespace velmorant
