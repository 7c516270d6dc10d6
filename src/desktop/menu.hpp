#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmorant {

// Standard actions that the desktop performs by itself when their item is
// chosen; such items reach no menu-event listener.
enum class MenuRole {
    None,  // an item of the program's own: its id reaches the listeners
    About,
    Quit,
    Undo,
    Redo,
    Cut,
    Copy,
    Paste,
    SelectAll,
    Minimize,
    Maximize,
    CloseWindow,
    ToggleFullScreen,
};

// A key combination. "CmdOrCtrl" stays its own modifier so that each desktop
// maps it to its own primary key (Control on Linux).
struct Accelerator {
    enum Modifier : unsigned {
        Shift = 1u << 0,
        Control = 1u << 1,
        Alt = 1u << 2,
        Command = 1u << 3,           // the Super key on Linux
        CommandOrControl = 1u << 4,  // the primary key
    };
    unsigned modifiers = 0;
    // One printable character (letters in upper case) or a key name:
    // "Backspace", "Delete", "Enter", "Escape", "Tab", "Space", "Up", "Down",
    // "Left", "Right", "Home", "End", "PageUp", "PageDown", "Insert", "F1"…"F24".
    std::string key;

    friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

// One entry of a menu as the desktop draws it: a snapshot of the runtime's
// model. `key` names the runtime's entry: one entry shown in several places
// has one key, and an update names it.
struct MenuEntrySpec {
    enum class Kind { Item, Separator, Submenu, Menu };  // Menu: a top-level menu
    Kind kind = Kind::Item;
    uint64_t key = 0;
    MenuRole role = MenuRole::None;
    std::string id;    // items of the program's own
    std::string text;  // an item's label or a submenu's title
    bool enabled = true;
    std::optional<Accelerator> accelerator;
    std::string about_name, about_version;  // MenuRole::About
    std::vector<MenuEntrySpec> entries;     // Submenu, Menu
};

// Puts `entry` in place of every entry of `tree` (itself included) that has
// its key.
inline void replace_menu_entry(MenuEntrySpec& tree, const MenuEntrySpec& entry) {
    if (tree.key == entry.key) {
        tree = entry;
        return;
    }
    for (MenuEntrySpec& child : tree.entries) replace_menu_entry(child, entry);
}

// An item in the desktop's status area (the tray) with its own menu.
struct StatusItemSpec {
    std::string id;
    std::vector<uint8_t> icon_png;
    bool icon_is_template = false;  // a mask: the desktop picks the colour
    std::string tooltip;
    MenuEntrySpec menu;
};

// Called on the main thread with the id of the item the user chose, by
// pointer or by its accelerator.
using MenuActivation = std::function<void(const std::string& id)>;

// What a desktop does with menus. Main thread, every method.
class PlatformMenus {
public:
    virtual ~PlatformMenus() = default;

    // Shows `bar` as the application's menu bar in place of the one before.
    virtual std::expected<void, std::string> set_menu_bar(const MenuEntrySpec& bar, MenuActivation on_activate) = 0;

    // Puts an item into the status area for the rest of the run. A desktop
    // without a status area, or without what the item needs, is no error:
    // the program runs on without the item.
    virtual std::expected<void, std::string> add_status_item(const StatusItemSpec& spec,
                                                             MenuActivation on_activate) = 0;

    // Whether a status item shows now, so the user can reach the program
    // through it.
    virtual bool status_item_shows() const = 0;

    // An entry changed: its text, its enabled state or, for a submenu or a
    // menu, its entries. Every place that shows it follows; entries shown
    // nowhere are ignored.
    virtual void update_menu_entry(const MenuEntrySpec& entry) = 0;
};

}  // namespace velmorant
