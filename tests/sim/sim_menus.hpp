#pragma once

#include "desktop/menu.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmorant {

class SimPlatform;

// Simulated menus: they keep what the desktop would show, with every update
// applied, and let the test choose items. Main (test) thread only.
class SimMenus final : public PlatformMenus {
public:
    explicit SimMenus(SimPlatform& platform) : platform_(platform) {}

    // --- PlatformMenus ---
    std::expected<void, std::string> set_menu_bar(const MenuEntrySpec& bar, MenuActivation on_activate) override;
    std::expected<void, std::string> add_status_item(const StatusItemSpec& spec, MenuActivation on_activate) override;
    void update_menu_entry(const MenuEntrySpec& entry) override;
    bool status_item_shows() const override { return !status_items.empty() && status_area; }

    // --- the test plays the user ---

    // Chooses the item with `id` in the window's menu bar or a status item's
    // menu, as a click would; false when no such item shows or it cannot be
    // chosen (it, or a submenu it lies in, is disabled).
    bool activate(std::string_view id);
    // Presses a key combination in the window: chooses the window menu bar's item
    // that has it, as the desktop's accelerator would; false when none.
    bool press(std::string_view accelerator);
    // Chooses the window menu bar's predefined item with `role`; false when none.
    bool choose(MenuRole role);

    // --- what is shown ---
    std::optional<MenuEntrySpec> menu_bar;
    int menu_bar_installs = 0;
    std::vector<StatusItemSpec> status_items;
    std::vector<MenuRole> performed;  // predefined actions the desktop carried out

    // The texts of a menu's entries, "-" for a separator.
    static std::vector<std::string> texts(const MenuEntrySpec& menu);
    // The first entry of `menu` (at any depth) that matches, or nullptr.
    static const MenuEntrySpec* find(const MenuEntrySpec& menu, std::string_view id);
    static const MenuEntrySpec* find_submenu(const MenuEntrySpec& menu, std::string_view title);

    // --- failure switches ---
    bool fail_menu_bar = false;
    bool fail_status_item = false;
    bool status_area = true;  // false: a desktop whose status area shows no item

private:
    template <class Match>
    bool choose_in(const MenuEntrySpec& menu, const MenuActivation& on_activate, const Match& match);
    void perform(const MenuEntrySpec& item, const MenuActivation& on_activate);

    SimPlatform& platform_;
    MenuActivation bar_activation_;
    std::vector<MenuActivation> status_activations_;
};

}  // namespace velmorant
