/*
 * Keeps the menu bar and status item menus the runtime installed, applies entry updates to them,
 * and lets the test choose items as a user would. Each install stores a menu with its activation
 * callback. activate() searches the bar and then each status item's menu, while press() and
 * choose() search the bar only; each looks for an enabled item it can reach, copies it with its
 * callback, and hands it to perform(). Items without a role go to the runtime's callback with
 * their id; predefined ones are recorded, and Quit asks the platform to post a quit request.
 */
#include "sim/sim_menus.hpp"

#include "desktop/menu_accelerator.hpp"
#include "sim/sim_platform.hpp"

namespace velmorant {
namespace {

using Kind = MenuEntrySpec::Kind;

// Depth first over the entries a user can reach: disabled submenus hide theirs.
template <class Match>
const MenuEntrySpec* find_reachable(const MenuEntrySpec& menu, const Match& match) {
    // Disabled entries are skipped whatever their kind, so a disabled submenu's items are never
    // found, even when they are themselves enabled.
    for (const MenuEntrySpec& entry : menu.entries) {
        if (!entry.enabled) continue;
        // A submenu is searched in place, so a match inside it wins over later siblings; only
        // Items can match, and separators are passed over.
        if (entry.kind == Kind::Submenu) {
            if (const MenuEntrySpec* found = find_reachable(entry, match)) return found;
        } else if (entry.kind == Kind::Item && match(entry)) {
            return &entry;
        }
    }
    return nullptr;
}

// Unlike find_reachable, this ignores the enabled state and tests every entry, submenus included,
// before descending into it, so a matching parent wins over its children.
template <class Match>
const MenuEntrySpec* find_any(const MenuEntrySpec& menu, const Match& match) {
    for (const MenuEntrySpec& entry : menu.entries) {
        if (match(entry)) return &entry;
        if (const MenuEntrySpec* found = find_any(entry, match)) return found;
    }
    return nullptr;
}

}  // namespace

// On failure the stored bar and callback stay as they were and the count does not grow; each
// success replaces the whole bar, so reinstalls are counted too.
std::expected<void, std::string> SimMenus::set_menu_bar(const MenuEntrySpec& bar, MenuActivation on_activate) {
    if (fail_menu_bar) return std::unexpected(std::string("the simulated desktop refused the menu bar"));
    menu_bar = bar;
    bar_activation_ = std::move(on_activate);
    ++menu_bar_installs;
    return {};
}

// status_items and status_activations_ grow together, so index i of one belongs to index i of the
// other, which activate() relies on.
std::expected<void, std::string> SimMenus::add_status_item(const StatusItemSpec& spec, MenuActivation on_activate) {
    if (fail_status_item) return std::unexpected(std::string("the simulated desktop refused the status item"));
    status_items.push_back(spec);
    status_activations_.push_back(std::move(on_activate));
    return {};
}

// The same entry may appear in the bar and in several status menus, so the update is offered to
// each of them.
void SimMenus::update_menu_entry(const MenuEntrySpec& entry) {
    if (menu_bar) replace_menu_entry(*menu_bar, entry);
    for (StatusItemSpec& item : status_items) replace_menu_entry(item.menu, entry);
}

// Application items reach only their callback; predefined roles are carried out by the desktop,
// here recorded, and the callback never sees them.
void SimMenus::perform(const MenuEntrySpec& item, const MenuActivation& on_activate) {
    if (item.role == MenuRole::None) {
        on_activate(item.id);
        return;
    }
    performed.push_back(item.role);
    // Quit does not stop the loop here: the handler is posted and runs only when the test next
    // pumps tasks.
    if (item.role == MenuRole::Quit) platform_.request_quit();
}

template <class Match>
bool SimMenus::choose_in(const MenuEntrySpec& menu, const MenuActivation& on_activate, const Match& match) {
    const MenuEntrySpec* found = find_reachable(menu, match);
    if (!found) return false;
    // Copies of both: the listeners may change the menus.
    MenuEntrySpec item = *found;
    MenuActivation activation = on_activate;
    perform(item, activation);
    return true;
}

bool SimMenus::activate(std::string_view id) {
    // Only application items match by id, so an id shared with a predefined item is never chosen
    // here; choose(role) reaches those.
    auto match = [id](const MenuEntrySpec& entry) { return entry.role == MenuRole::None && entry.id == id; };
    // The bar is searched before any status item, so an id present in both is chosen from the bar,
    // with the bar's callback.
    if (menu_bar && choose_in(*menu_bar, bar_activation_, match)) return true;
    for (size_t i = 0; i < status_items.size(); ++i) {
        if (choose_in(status_items[i].menu, status_activations_[i], match)) return true;
    }
    return false;
}

bool SimMenus::press(std::string_view accelerator) {
    // An accelerator that does not parse answers false before any menu is read; a combination
    // bound to a disabled item also answers false.
    auto pressed = parse_accelerator(accelerator);
    return pressed && menu_bar && choose_in(*menu_bar, bar_activation_, [&](const MenuEntrySpec& entry) {
               return entry.accelerator == *pressed;
           });
}

bool SimMenus::choose(MenuRole role) {
    return menu_bar &&
           choose_in(*menu_bar, bar_activation_, [role](const MenuEntrySpec& entry) { return entry.role == role; });
}

std::vector<std::string> SimMenus::texts(const MenuEntrySpec& menu) {
    std::vector<std::string> texts;
    texts.reserve(menu.entries.size());
    // Example: entries Open, a separator and a submenu titled View give {"Open", "-", "View"};
    // only direct entries are listed, never a submenu's children.
    for (const MenuEntrySpec& entry : menu.entries) texts.push_back(entry.kind == Kind::Separator ? "-" : entry.text);
    return texts;
}

const MenuEntrySpec* SimMenus::find(const MenuEntrySpec& menu, std::string_view id) {
    // Only Items match, so a submenu whose id equals `id` is passed over while its children are
    // still searched.
    return find_any(menu, [id](const MenuEntrySpec& entry) { return entry.kind == Kind::Item && entry.id == id; });
}

const MenuEntrySpec* SimMenus::find_submenu(const MenuEntrySpec& menu, std::string_view title) {
    return find_any(menu,
                    [title](const MenuEntrySpec& entry) { return entry.kind == Kind::Submenu && entry.text == title; });
}

}  // namespace velmorant
