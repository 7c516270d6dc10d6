/*
 * Builds the application menu bar and the status-area item and sends their menu events to the
 * window, updater and mail actions by item id. Menu building stops at the first failure and
 * returns its error text. The plain listener handles the ids "settings", "update", "open" and
 * "quit". Mail items are recognised by a prefix that is stripped to give the action.
 */
#include "app/menus.hpp"
#include "update/update.hpp"

#include "app/main_window_actions.hpp"
#include "mail_menu/mail_actions.hpp"
#include "mail_menu/mail_menu.hpp"

#include "generated/status_icon_png.hpp"

namespace velmorant {
namespace {

std::expected<MenuItem, std::string> update_item(const AppHandle& app) {
    // The one item is shared by the app menu and the status menu; its id "update" leads
    // handle_menu_event to spawn_update_check.
    return MenuItem::create(app, "update", "Check for Updates…", true);
}

// Inserts each entry at its position; the first failure ends it.
std::expected<void, std::string> insert_all(const Submenu& submenu,
                                            std::initializer_list<std::pair<MenuEntry, size_t>> entries) {
    // Inserts run in list order, so each position counts entries already inserted: after "update"
    // goes in at 1, position 3 is counted with it in place.
    for (const auto& [entry, position] : entries) {
        if (auto inserted = submenu.insert(entry, position); !inserted) return inserted;
    }
    return {};
}

}  // namespace

std::expected<void, std::string> build_app_menu(const AppHandle& app) {
    Menu bar = Menu::default_bar(app);
    // App items and the mail menu go in before set_menu, so any failure returns before a
    // half-built bar is installed.
    if (auto added = add_app_menu_items(app, bar); !added) return added;
    if (auto mail = build_mail_menu(app, bar, handle_mail_menu_event); !mail) return mail;
    return app.set_menu(bar);
}

std::expected<void, std::string> add_app_menu_items(const AppHandle& app, const Menu& bar) {
    std::vector<MenuEntry> top = bar.items();
    const Submenu* application = top.empty() ? nullptr : std::get_if<Submenu>(&top.front());
    // Only a submenu as the first top entry gets the items; any other bar succeeds unchanged.
    if (!application) return {};
    auto update = update_item(app);
    if (!update) return std::unexpected(update.error());
    auto settings = MenuItem::create(app, "settings", "Settings…", true, "CmdOrCtrl+,");
    if (!settings) return std::unexpected(settings.error());
    return insert_all(*application, {{*update, 1}, {*settings, 3}, {MenuItem::separator(app), 4}});
}

std::expected<void, std::string> create_status_item(const AppHandle& app) {
    auto open = MenuItem::create(app, "open", "Open Velmorant", true);
    if (!open) return std::unexpected(open.error());
    auto quit = MenuItem::create(app, "quit", "Quit Velmorant", true);
    if (!quit) return std::unexpected(quit.error());
    auto update = update_item(app);
    if (!update) return std::unexpected(update.error());

    Menu menu = Menu::create(app);
    for (const MenuItem& item : {*open, *update, MenuItem::separator(app), *quit}) {
        // A failed append returns at once; the partly filled menu is then dropped along with the
        // builder.
        if (auto appended = menu.append(item); !appended) return appended;
    }
    StatusItemBuilder builder;
    builder.id = "velmorant";
    builder.icon_png.assign(status_icon_png.begin(), status_icon_png.end());
    builder.icon_is_template = true;
    builder.tooltip = "Velmorant";
    builder.menu = std::move(menu);
    builder.on_menu_event = handle_menu_event;
    return app.add_status_item(std::move(builder));
}

void handle_menu_event(const AppHandle& app, const MenuEvent& event) {
    const std::string& id = event.id;
    if (id == "settings") {
        open_settings(app);
    } else if (id == "update") {
        spawn_update_check(app);
    } else if (id == "open") {
        show_main_window(app);
    } else if (id == "quit") {
        // Exit code 0.
        app.exit(0);
    }
}

void handle_mail_menu_event(const AppHandle& app, const MenuEvent& event) {
    if (std::optional<std::string_view> action = mail_action_of(event.id)) run_mail_action(app, *action);
}

std::optional<std::string_view> mail_action_of(std::string_view id) {
    // An id that is exactly the prefix gives an empty action rather than none.
    if (!id.starts_with(mail_item_prefix)) return std::nullopt;
    return id.substr(mail_item_prefix.size());
}

}  // namespace velmorant
