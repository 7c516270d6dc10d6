/*
 * Exports a watcher object at /StatusNotifierWatcher, takes the watcher's well-known name, and
 * remembers the last item that registered. The test then queries and drives that item.
 * Construction blocks until the name is granted. Every query goes through call, which starts an
 * asynchronous D-Bus call and runs pump_until until the reply arrives. Meanwhile the default main
 * context keeps serving on_method and on_get_property, so an item that calls back into the watcher
 * during a query still gets an answer. item_ is written only by on_method and read by every query,
 * so has_item must hold before any query method is used.
 */
#pragma once

// A status-notifier watcher with a host on the session bus, as a desktop's
// panel runs it: items register with it, and the test reads an item's
// properties and clicks its menu entries over D-Bus (com.canonical.dbusmenu),
// as the panel would.

#include <gio/gio.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmorant::testing {

// One entry of an exported menu.
struct ExportedEntry {
    // The dbusmenu id that click sends back in its Event call.
    int id = 0;
    std::string label;
    std::string type;  // "separator" or empty
};

class FakeStatusHost {
public:
    // Throws std::runtime_error if there is no session bus, the introspection XML does not parse,
    // the object cannot be exported, or the name is not granted within pump_until's default 30
    // seconds. The vtable receives this as user data, so the object must not move; the deleted
    // copy operations also suppress moving.
    FakeStatusHost() {
        GError* error = nullptr;
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus_) fail("no session bus", error);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, &error);
        if (!node) fail("bad introspection data", error);
        // Static so that it outlives the registration; with no set_property handler, every
        // property is read-only.
        static const GDBusInterfaceVTable vtable{on_method, on_get_property, nullptr, {}};
        object_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this,
                                                    nullptr, &error);
        // Registration keeps its own reference to the interface info, so the parsed node can be
        // released here.
        g_dbus_node_info_unref(node);
        if (!object_) fail("cannot export the watcher", error);
        // Ownership is granted asynchronously: on_name_acquired sets named_, and there is no
        // name-lost handler, so a refusal only shows up as the timeout below.
        owner_ = g_bus_own_name_on_connection(bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                              on_name_acquired, nullptr, this, nullptr);
        if (!pump_until([this] { return named_; })) throw std::runtime_error("the watcher's name was not granted");
    }

    // The name is released before the object is unexported, and the connection reference is
    // dropped last.
    ~FakeStatusHost() {
        g_bus_unown_name(owner_);
        g_dbus_connection_unregister_object(bus_, object_);
        g_object_unref(bus_);
    }

    FakeStatusHost(const FakeStatusHost&) = delete;
    FakeStatusHost& operator=(const FakeStatusHost&) = delete;

    // Serves the bus until `done` holds or `timeout` has passed.
    template <class Predicate>
    bool pump_until(Predicate done, std::chrono::seconds timeout = std::chrono::seconds(30)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            // Wakes at least every 20 ms so that conditions outside GLib are seen.
            GSource* tick = g_timeout_source_new(20);
            g_source_set_callback(
                tick, [](gpointer) noexcept -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
            g_source_attach(tick, nullptr);
            g_main_context_iteration(nullptr, TRUE);
            // The tick is destroyed even if it never fired, because the iteration may have woken
            // for other work first; otherwise one source per loop would pile up on the context.
            g_source_destroy(tick);
            g_source_unref(tick);
        }
        return true;
    }

    bool has_item() const { return item_.has_value(); }

    // A property of the registered item's org.kde.StatusNotifierItem interface.
    GVariant* item_property(const char* name) {
        // Properties.Get answers a (v) tuple; the inner value is unwrapped, and the caller owns it
        // and must unref it. For example, name "Menu" yields an object-path variant.
        GVariant* reply = call(item_->first, item_->second, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), "(v)");
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        g_variant_unref(reply);
        return value;
    }

    std::string item_text_property(const char* name) {
        GVariant* value = item_property(name);
        // g_variant_get_string accepts only string, object-path or signature values, so this suits
        // properties such as Title or Status.
        std::string text = g_variant_get_string(value, nullptr);
        g_variant_unref(value);
        return text;
    }

    // The top level of the item's exported menu.
    std::vector<ExportedEntry> menu_entries() {
        // GetLayout arguments: parent id 0 (the root), depth -1 (all levels), and an empty list
        // meaning every property. The reply holds a revision followed by the root (id, properties,
        // children). Child 1 of the reply is that root, and its child 2 is the array of children,
        // each boxed in a variant.
        GVariant* reply = call(item_->first, menu_path(), "com.canonical.dbusmenu", "GetLayout",
                               g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
        GVariant* layout = g_variant_get_child_value(reply, 1);
        GVariant* children = g_variant_get_child_value(layout, 2);
        std::vector<ExportedEntry> entries;
        for (gsize i = 0; i < g_variant_n_children(children); ++i) {
            GVariant* boxed = g_variant_get_child_value(children, i);
            GVariant* child = g_variant_get_variant(boxed);
            ExportedEntry entry;
            GVariant* properties = nullptr;
            // Passing nullptr for @av skips each entry's own children, so submenus are not read.
            g_variant_get(child, "(i@a{sv}@av)", &entry.id, &properties, nullptr);
            const char* text = nullptr;
            // "&s" borrows the string from properties; it is copied into the entry before
            // properties is unreffed. A missing key leaves the field empty.
            if (g_variant_lookup(properties, "label", "&s", &text)) entry.label = text;
            if (g_variant_lookup(properties, "type", "&s", &text)) entry.type = text;
            entries.push_back(entry);
            g_variant_unref(properties);
            g_variant_unref(child);
            g_variant_unref(boxed);
        }
        g_variant_unref(children);
        g_variant_unref(layout);
        g_variant_unref(reply);
        return entries;
    }

    // Clicks the entry as the panel would.
    void click(int entry_id) {
        // Event arguments: the entry id, the event id "clicked", an int32 0 as data, and timestamp
        // 0. A null reply type accepts any reply.
        GVariant* reply = call(item_->first, menu_path(), "com.canonical.dbusmenu", "Event",
                               g_variant_new("(isvu)", entry_id, "clicked", g_variant_new_int32(0), 0u), nullptr);
        g_variant_unref(reply);
    }

private:
    // The shape of the watcher interface that is exported. This class never emits the declared
    // signals.
    static constexpr const char* introspection =
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/></method>"
        "<method name='RegisterStatusNotifierHost'><arg name='service' type='s' direction='in'/></method>"
        "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
        "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
        "<property name='ProtocolVersion' type='i' access='read'/>"
        "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
        "<signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
        "<signal name='StatusNotifierHostRegistered'/>"
        "</interface></node>";

    // Takes ownership of error and frees it. For example, ("no session bus", error with message
    // "x") throws "no session bus: x".
    [[noreturn]] static void fail(const std::string& what, GError* error) {
        std::string message = what + (error ? std::string(": ") + error->message : std::string());
        if (error) g_error_free(error);
        throw std::runtime_error(message);
    }

    // The Menu property is read on every call, which adds one round trip to each menu query.
    std::string menu_path() {
        GVariant* value = item_property("Menu");
        std::string path = g_variant_get_string(value, nullptr);
        g_variant_unref(value);
        return path;
    }

    // A call that keeps serving the bus while it waits, since the item may
    // call the watcher meanwhile.
    GVariant* call(const std::string& name, const std::string& path, const char* interface, const char* method,
                   GVariant* arguments, const char* reply_type) {
        // pending lives on this stack frame. The D-Bus timeout of 10000 ms ends the call well
        // before pump_until's 30-second default, so the callback normally writes pending while
        // call is still waiting.
        struct Pending {
            GVariant* reply = nullptr;
            GError* error = nullptr;
            bool done = false;
        } pending;
        g_dbus_connection_call(
            bus_, name.c_str(), path.c_str(), interface, method, arguments,
            reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
            [](GObject* bus, GAsyncResult* result, gpointer data) noexcept {
                auto* answer = static_cast<Pending*>(data);
                answer->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &answer->error);
                answer->done = true;
            },
            &pending);
        pump_until([&pending] { return pending.done; });
        // A failed call throws, for example "the call GetLayout failed: " followed by the GError
        // text.
        if (!pending.reply) fail(std::string("the call ") + method + " failed", pending.error);
        return pending.reply;
    }

    static void on_name_acquired(GDBusConnection*, const gchar*, gpointer data) noexcept {
        static_cast<FakeStatusHost*>(data)->named_ = true;
    }

    static void on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) noexcept {
        auto* self = static_cast<FakeStatusHost*>(data);
        // A new registration replaces the earlier item. Every other method,
        // RegisterStatusNotifierHost included, is accepted and ignored.
        if (g_str_equal(method, "RegisterStatusNotifierItem")) {
            const char* service = nullptr;
            g_variant_get(parameters, "(&s)", &service);
            // An item names either its object path on the caller's connection or a bus name.
            std::string named = service;
            // For example, service "/Tray" sent from ":1.42" becomes (":1.42", "/Tray"), while
            // service "org.example.Item" becomes ("org.example.Item", "/StatusNotifierItem").
            self->item_ = named.starts_with("/") ? std::pair(std::string(sender), named)
                                                 : std::pair(named, std::string("/StatusNotifierItem"));
        }
        // Every method gets an empty success reply, whether or not it was handled.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                     GError**, gpointer data) noexcept {
        auto* self = static_cast<FakeStatusHost*>(data);
        // A host is always reported as registered and the protocol version is always 0; any other
        // property name falls through to the item list.
        if (g_str_equal(name, "IsStatusNotifierHostRegistered")) return g_variant_new_boolean(TRUE);
        if (g_str_equal(name, "ProtocolVersion")) return g_variant_new_int32(0);
        std::vector<const char*> items;
        if (self->item_) items.push_back(self->item_->first.c_str());
        // The list holds zero or one entry: the registered item's bus name, not its path.
        return g_variant_new_strv(items.data(), gssize(items.size()));
    }

    GDBusConnection* bus_ = nullptr;
    // Registration id, needed to unexport in the destructor.
    guint object_ = 0;
    // Name-ownership id, released in the destructor.
    guint owner_ = 0;
    // Set by on_name_acquired; the constructor waits on it.
    bool named_ = false;
    std::optional<std::pair<std::string, std::string>> item_;  // bus name, object path
};

}  // namespace velmorant::testing
