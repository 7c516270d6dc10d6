#pragma once

#include "desktop/menu.hpp"

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmorant {

class AppHandle;
class MenuNode;

// The menus are data: items, submenus and menus are shared handles to one
// entry each, and the desktop draws them. An entry may stand in several
// menus; changing it changes every place that shows it. Every method may be
// called from any thread; the desktop follows on the main thread.

// The user chose the item with `id`.
struct MenuEvent {
    std::string id;
};

// Gets every menu activation of the process, on the main thread.
using MenuEventListener = std::function<void(const AppHandle& app, const MenuEvent& event)>;

// A plain item, a predefined item or a separator.
class MenuItem {
public:
    // An item of the program's own; choosing it sends `id` to the listeners.
    // `accelerator` is empty for none, else as parse_accelerator() reads it;
    // a malformed one is an error.
    static std::expected<MenuItem, std::string> create(const AppHandle& app, std::string id, std::string text,
                                                       bool enabled, std::string_view accelerator = {});
    static MenuItem separator(const AppHandle& app);
    // A standard item that the desktop performs by itself, with its usual
    // label and accelerator; About names the application and its version.
    static MenuItem predefined(const AppHandle& app, MenuRole role);

    const std::string& id() const;
    MenuRole role() const;
    bool is_separator() const;
    // As written at creation; empty for none.
    const std::string& accelerator() const;

    std::string text() const;
    bool is_enabled() const;
    void set_text(std::string text) const;
    void set_enabled(bool enabled) const;

    friend bool operator==(const MenuItem& a, const MenuItem& b) { return a.node_ == b.node_; }

private:
    friend class MenuList;
    friend struct MenuAccess;
    explicit MenuItem(std::shared_ptr<MenuNode> node) : node_(std::move(node)) {}
    std::shared_ptr<MenuNode> node_;
};

class Submenu;
using MenuEntry = std::variant<MenuItem, Submenu>;

// The entries of a menu or submenu, in order.
class MenuList {
public:
    std::vector<MenuEntry> items() const;
    // Inserts `entry` before the entry at `position`; the number of entries
    // appends. A position past that, or a submenu put into itself, is an error.
    std::expected<void, std::string> insert(const MenuEntry& entry, size_t position) const;
    std::expected<void, std::string> append(const MenuEntry& entry) const;

protected:
    explicit MenuList(std::shared_ptr<MenuNode> node) : node_(std::move(node)) {}
    std::shared_ptr<MenuNode> node_;

    friend struct MenuAccess;
};

// A titled menu inside another.
class Submenu : public MenuList {
public:
    static Submenu create(const AppHandle& app, std::string title, bool enabled = true);

    std::string title() const;
    bool is_enabled() const;
    void set_title(std::string title) const;
    void set_enabled(bool enabled) const;

    friend bool operator==(const Submenu& a, const Submenu& b) { return a.node_ == b.node_; }

private:
    friend class MenuList;
    using MenuList::MenuList;
};

// A top-level menu: the application's menu bar or a status item's menu.
class Menu : public MenuList {
public:
    static Menu create(const AppHandle& app);

    // The framework's default menu bar: the application submenu (About, a
    // separator, Quit), then File, Edit, View and Window with their
    // standard items.
    static Menu default_bar(const AppHandle& app);

private:
    using MenuList::MenuList;
};

// Everything a status-area item is built from (AppHandle::add_status_item).
struct StatusItemBuilder {
    std::string id;
    std::vector<uint8_t> icon_png;
    bool icon_is_template = false;  // a mask: the desktop picks the colour
    std::string tooltip;
    std::optional<Menu> menu;
    MenuEventListener on_menu_event;  // joins the application's listeners once built
};

}  // namespace velmorant
