#pragma once

// The menus' shared insides. Only the runtime and its tests include this file.

#include "runtime/menu.hpp"

#include <memory>
#include <mutex>

namespace velmorant {

class AppCore;

// One menu entry; every handle and every place that shows it share it.
class MenuNode final : public std::enable_shared_from_this<MenuNode> {
public:
    using Kind = MenuEntrySpec::Kind;

    MenuNode(std::weak_ptr<AppCore> owner, Kind node_kind, MenuRole node_role, std::string node_id, std::string text,
             bool enabled);

    const std::weak_ptr<AppCore> app;
    const uint64_t key;
    const Kind kind;
    const MenuRole role;
    const std::string id;
    std::string accelerator_text;            // set before the node is shared
    std::optional<Accelerator> accelerator;  // likewise
    std::string about_name, about_version;   // likewise

    std::string text() const;
    bool enabled() const;
    std::vector<std::shared_ptr<MenuNode>> entries() const;

    // Any thread. Each change is shown by the desktop.
    void set_text(std::string text);
    void set_enabled(bool enabled);
    std::expected<void, std::string> insert(std::shared_ptr<MenuNode> entry, std::optional<size_t> position);

    // The entry as the desktop draws it, with all that it holds.
    MenuEntrySpec snapshot() const;
    // Whether `other` is this node or lies anywhere inside it.
    bool holds(const MenuNode& other) const;

private:
    // Tells the desktop about a change: now on the main thread, else posted.
    void publish();

    mutable std::mutex mutex_;  // guards the three fields below; never held across a call out
    std::string text_;
    bool enabled_;
    std::vector<std::shared_ptr<MenuNode>> entries_;
};

// The application's menus: the installed bar, the status items' menus and
// the listeners.
class MenuRegistry {
public:
    // Any thread.
    void add_listener(MenuEventListener listener);
    // Main thread. Calls every listener in the order they came.
    void deliver(const AppHandle& app, const MenuEvent& event) const;

    // Main thread. Kept so that what the desktop shows stays alive.
    std::shared_ptr<MenuNode> bar;
    std::vector<std::shared_ptr<MenuNode>> status_menus;

    // Main thread: drops everything, which may hold handles of the application.
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<MenuEventListener> listeners_;
};

// The insides behind the handles, for the runtime's own use.
struct MenuAccess {
    static const std::shared_ptr<MenuNode>& node(const MenuList& list) { return list.node_; }
    static const std::shared_ptr<MenuNode>& node(const MenuItem& item) { return item.node_; }
    static const std::shared_ptr<AppCore>& core(const AppHandle& app);
};

// How the desktop reaches the application's listeners: holds the
// application weakly, so the desktop may keep it past the application's end.
MenuActivation menu_activation(const std::shared_ptr<AppCore>& app);

}  // namespace velmorant
