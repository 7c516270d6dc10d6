#pragma once

#include "gtk/gobject_holders.hpp"

#include <gio/gio.h>

#include <functional>
#include <vector>

namespace velmorant {

// The D-Bus session bus, connected once in the background so the main thread
// never waits for it. Main thread only.
class SessionBus {
public:
    SessionBus();
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    // Calls `use` with the connection once it is there: at once when it is,
    // later when it is being made, never when there is no session bus; then
    // `absent` runs instead, when given.
    void when_ready(std::function<void(GDBusConnection*)> use, std::function<void()> absent = {});

private:
    static void on_connected(GObject* source, GAsyncResult* result, gpointer self) noexcept;
    void connected(GDBusConnection* connection);

    enum class State { Idle, Connecting, Ready, Absent };
    State state_ = State::Idle;
    GObjectRef<GCancellable> cancellable_;
    GObjectRef<GDBusConnection> connection_;
    struct Waiting {
        std::function<void(GDBusConnection*)> use;
        std::function<void()> absent;
    };
    std::vector<Waiting> waiting_;
};

}  // namespace velmorant
