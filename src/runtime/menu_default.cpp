/*
 * Builds the standard predefined menu items and the default menu bar from them. standard_item()
 * maps a role to its label template and accelerator. MenuItem::predefined() fills the template
 * with the application's name and records the About details. Menu::default_bar() assembles
 * submenus of fresh items with submenu_of() and appends them to a new menu in a fixed order.
 */
#include "desktop/menu_accelerator.hpp"
#include "runtime/app.hpp"
#include "runtime/menu_core.hpp"

#include "base/fatal.hpp"

#include <fmt/format.h>

namespace velmorant {
namespace {

struct Standard {
    std::string_view text;  // "{}" stands for the application's name
    std::string_view accelerator;
};

// Every role except None has an entry; None, or any value outside the listed roles, ends the
// program through fatal().
Standard standard_item(MenuRole role) {
    switch (role) {
    case MenuRole::About: return {"About {}", ""};
    case MenuRole::Quit: return {"Quit {}", "CmdOrCtrl+Q"};
    case MenuRole::Undo: return {"Undo", "CmdOrCtrl+Z"};
    case MenuRole::Redo: return {"Redo", "Shift+CmdOrCtrl+Z"};
    case MenuRole::Cut: return {"Cut", "CmdOrCtrl+X"};
    case MenuRole::Copy: return {"Copy", "CmdOrCtrl+C"};
    case MenuRole::Paste: return {"Paste", "CmdOrCtrl+V"};
    case MenuRole::SelectAll: return {"Select All", "CmdOrCtrl+A"};
    case MenuRole::Minimize: return {"Minimize", "CmdOrCtrl+M"};
    case MenuRole::Maximize: return {"Maximize", ""};
    case MenuRole::CloseWindow: return {"Close Window", "CmdOrCtrl+W"};
    case MenuRole::ToggleFullScreen: return {"Toggle Full Screen", "F11"};  // the Linux desktops' key
    case MenuRole::None: break;
    }
    fatal("a predefined menu item needs a role");
}

Submenu submenu_of(const AppHandle& app, std::string title, std::initializer_list<MenuItem> items) {
    Submenu submenu = Submenu::create(app, std::move(title));
    // A freshly built submenu cannot be inside any of its items, so the cycle check and the
    // position check in insert cannot fail.
    for (const MenuItem& item : items) (void)submenu.append(item);  // appending cannot fail
    return submenu;
}

}  // namespace

MenuItem MenuItem::predefined(const AppHandle& app, MenuRole role) {
    Standard standard = standard_item(role);
    const std::string& name = app.package_info().name;
    // Predefined items have an empty id and are identified by their role. The template is filled
    // at run time, so with the name "Notes", "Quit {}" becomes "Quit Notes", while "Undo" is used
    // as written.
    auto node = std::make_shared<MenuNode>(MenuAccess::core(app), MenuNode::Kind::Item, role, std::string(),
                                           fmt::format(fmt::runtime(standard.text), name), true);
    if (!standard.accelerator.empty()) {
        node->accelerator_text = standard.accelerator;
        // The accelerator strings come only from standard_item(), and the result is dereferenced
        // without checking it.
        node->accelerator = *parse_accelerator(standard.accelerator);
    }
    if (role == MenuRole::About) {
        node->about_name = name;
        node->about_version = app.package_info().version.to_string();
    }
    return MenuItem(std::move(node));
}

// No Help menu: the program has no help to offer, and an empty menu that
// opens on nothing reads as broken.
Menu Menu::default_bar(const AppHandle& app) {
    auto item = [&app](MenuRole role) { return MenuItem::predefined(app, role); };
    // Each call makes a new separator node, so the two separators in the bar are distinct entries.
    auto separator = [&app] { return MenuItem::separator(app); };
    Menu bar = Menu::create(app);
    // Submenus are appended in list order: the application's own menu, then File, Edit, View and
    // Window.
    for (const Submenu& submenu : {
             submenu_of(app, app.package_info().name, {item(MenuRole::About), separator(), item(MenuRole::Quit)}),
             submenu_of(app, "File", {item(MenuRole::CloseWindow)}),
             submenu_of(app, "Edit",
                        {item(MenuRole::Undo), item(MenuRole::Redo), separator(), item(MenuRole::Cut),
                         item(MenuRole::Copy), item(MenuRole::Paste), item(MenuRole::SelectAll)}),
             submenu_of(app, "View", {item(MenuRole::ToggleFullScreen)}),
             submenu_of(app, "Window", {item(MenuRole::Minimize), item(MenuRole::Maximize)}),
         }) {
        (void)bar.append(submenu);
    }
    return bar;
}

}  // namespace velmorant
