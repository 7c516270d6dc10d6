/*
 * Gives tests a session bus and a notification server of their own. PrivateBus writes a bus
 * configuration into a fresh temporary folder, with a service file only when a server command is
 * given, starts dbus-daemon, reads the address it prints and exports it as the session bus
 * address. MuteNotificationServer connects to such an address, registers an object for the
 * Notifications interface, owns the name by pumping the loop, and answers only the informational
 * calls while keeping every other invocation open. The bus must exist before the server, which
 * needs its address.
 */
#include "notification_servers.hpp"

#include "gui_fixture.hpp"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <glib/gstdio.h>
#include <unistd.h>

namespace velmorant::gui {
namespace {

// %SERVICEDIR% is replaced by the constructor with a servicedir element or with nothing. Without
// it, the bus knows no service it could start.
constexpr const char* bus_config = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  %SERVICEDIR%
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Introspection data for the three methods the server handles. The reply id of Notify is declared
// but never sent.
constexpr const char* server_interface = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
  </interface>
</node>)";

}  // namespace

PrivateBus::PrivateBus(const std::string& notification_server) {
    char folder[] = "/tmp/velmorant-bus-XXXXXX";
    if (!mkdtemp(folder)) return;
    folder_ = folder;
    std::string config = folder_ + "/session.conf";
    std::string text = bus_config;
    std::string services;
    if (!notification_server.empty()) {
        std::string folder_of_services = folder_ + "/services";
        g_mkdir(folder_of_services.c_str(), 0700);
        std::ofstream(folder_of_services + "/org.freedesktop.Notifications.service")
            << "[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=" << notification_server << "\n";
        services = "<servicedir>" + folder_of_services + "</servicedir>";
    }
    // 12 is the length of "%SERVICEDIR%".
    text.replace(text.find("%SERVICEDIR%"), 12, services);
    std::ofstream(config) << text;
    // --nofork keeps the daemon as the spawned pid, so SIGTERM reaches it. --print-address=1
    // writes the address to the piped stdout.
    auto started = spawn_process({.program = "/usr/bin/dbus-daemon",
                                  .args = {"--config-file=" + config, "--nofork", "--print-address=1"},
                                  .pipe_stdin = false,
                                  .pipe_stdout = true,
                                  .pipe_stderr = false});
    if (!started) return;
    daemon_ = std::move(*started);
    // Reads one byte at a time up to the first newline, blocking until the daemon prints. If the
    // pipe ends first, address_ keeps what arrived, possibly nothing, which tests check with
    // address().empty().
    char c = 0;
    while (read(daemon_.stdout_read.get(), &c, 1) == 1 && c != '\n') address_ += c;
    // Overwrites any existing value, so session-bus connections made later in this process go to
    // this bus.
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

PrivateBus::~PrivateBus() {
    if (daemon_.pid > 0) {
        (void)daemon_.signal(SIGTERM);
        (void)daemon_.wait();
    }
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
}

MuteNotificationServer::MuteNotificationServer(const std::string& address, bool answers_questions)
    : answers_questions_(answers_questions) {
    GErrorPtr error;
    // MESSAGE_BUS_CONNECTION makes the connection register with the bus, which it needs before it
    // can own a name. If connecting fails, nothing is registered and owned_ stays false.
    connection_ = GObjectRef<GDBusConnection>::adopt(
        g_dbus_connection_new_for_address_sync(address.c_str(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, error.out()));
    if (!connection_) return;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(server_interface, nullptr);
    // Only method calls are handled; there are no properties.
    static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
    registration_ = g_dbus_connection_register_object(connection_.get(), "/org/freedesktop/Notifications",
                                                      node->interfaces[0], &vtable, this, nullptr, nullptr);
    // Registration keeps its own reference to the interface info, so the node can be dropped here.
    g_dbus_node_info_unref(node);
    // The acquired callback runs only while the loop is pumped. The constructor therefore pumps
    // for up to 10 s and returns either way; owns_name() reports the outcome.
    owner_ = g_bus_own_name_on_connection(
        connection_.get(), "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const char*, gpointer self) { static_cast<MuteNotificationServer*>(self)->owned_ = true; },
        nullptr, this, nullptr);
    pump_until([this] { return owned_; }, 10s);
}

MuteNotificationServer::~MuteNotificationServer() {
    if (owner_) g_bus_unown_name(owner_);
    if (registration_) g_dbus_connection_unregister_object(connection_.get(), registration_);
    // The name is released and the object unregistered before the held invocations are released.
    unanswered_.clear();
}

void MuteNotificationServer::on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                                     GVariant*, GDBusMethodInvocation* invocation, gpointer self) noexcept {
    auto* server = static_cast<MuteNotificationServer*>(self);
    std::string_view name = method;
    // When answers_questions_ is false, GetCapabilities falls through to the else branch and is
    // held unanswered, the same as Notify.
    if (name == "GetCapabilities" && server->answers_questions_) {
        // ^as needs a null-terminated string array.
        const char* capabilities[] = {"actions", "body", nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", const_cast<char**>(capabilities)));
    } else if (name == "GetServerInformation") {
        // GetServerInformation is answered in both modes.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "mute", "test", "1", "1.2"));
    } else {
        // Kept, never answered: the caller's call stays open.
        server->unanswered_.push_back(GObjectRef<GDBusMethodInvocation>::retain(invocation));
    }
}

}  // namespace velmorant::gui
