/*
 * Places the mail commands in the application's menu bar and later switches them after the page's
 * reports. build_mail_menu makes all fourteen items once and puts them into File, Edit and two new
 * submenus. It then registers a MailMenu record holding eleven of them, and apply_mail_state reads
 * that record to enable items and set labels. The steps stop at the first menu error: nothing
 * added earlier is taken out again, and neither the record nor the listener is registered.
 */
#include "mail_menu/mail_menu.hpp"

#include "mail_menu/mail_actions.hpp"
#include "runtime/main_window_service.hpp"

#include <fmt/format.h>

#include <initializer_list>
#include <memory>
#include <utility>

namespace velmorant {
namespace {

// Positions in mail_actions, so the items read by name.
enum MailItem : size_t {
    New,
    Search,
    Check,
    ReadAll,
    Reply,
    ReplyAll,
    Forward,
    Read,
    Flag,
    Junk,
    Archive,
    Delete,
    Print,
    SaveSource,
};
// Spot-checks four positions so that a reordering of mail_actions that shifts them fails to
// compile; the other positions are not checked.
static_assert(mail_actions[New].id == "new" && mail_actions[ReadAll].id == "read-all" &&
              mail_actions[Delete].id == "delete" && mail_actions[SaveSource].id == "save-source");

using MailItems = std::vector<MenuItem>;
using Outcome = std::expected<void, std::string>;

std::string mail_item_id(std::string_view action) { return fmt::format("{}{}", mail_item_prefix, action); }

// Appends in the given order and returns the first failure at once; entries before it stay
// appended.
Outcome append_all(const MenuList& list, std::initializer_list<MenuEntry> entries) {
    for (const MenuEntry& entry : entries) {
        if (auto appended = list.append(entry); !appended) return appended;
    }
    return {};
}

std::expected<MailItems, std::string> make_mail_items(const AppHandle& app) {
    MailItems items;
    for (const MailAction& action : mail_actions) {
        // Item i of the result matches mail_actions[i], which the MailItem names rely on; disabled
        // items get the same "mail:" id form through make_disabled_mail_item.
        auto item = action.enabled_at_start ? MenuItem::create(app, mail_item_id(action.id), std::string(action.label),
                                                               true, action.accelerator)
                                            : make_disabled_mail_item(app, action.id, action.label, action.accelerator);
        if (!item) return std::unexpected(item.error());
        items.push_back(std::move(*item));
    }
    return items;
}

// File: "New Message", a separator, its own items, a separator, "Save Email
// to Downloads", "Print…".
Outcome add_to_file(const AppHandle& app, const Menu& bar, const MailItems& items) {
    std::optional<Submenu> file = find_top_submenu(bar, "File");
    // A bar without File is no error; "New Message", "Save Email to Downloads" and "Print…" are
    // then simply left out.
    if (!file) return {};
    if (auto inserted = file->insert(items[New], 0); !inserted) return inserted;
    if (auto inserted = file->insert(MenuItem::separator(app), 1); !inserted) return inserted;
    return append_all(*file, {MenuItem::separator(app), items[SaveSource], items[Print]});
}

// Edit: its own items with "Delete" before the last, a separator, "Find".
Outcome add_to_edit(const AppHandle& app, const Menu& bar, const MailItems& items) {
    std::optional<Submenu> edit = find_top_submenu(bar, "Edit");
    if (!edit) return {};
    size_t count = edit->items().size();
    // Inserting at count - 1 places "Delete" before the last existing item, e.g. index 4 among
    // five items; an empty Edit uses 0 because count - 1 would wrap.
    if (auto inserted = edit->insert(items[Delete], count == 0 ? 0 : count - 1); !inserted) return inserted;
    Submenu find = Submenu::create(app, "Find");
    if (auto appended = find.append(items[Search]); !appended) return appended;
    return append_all(*edit, {MenuItem::separator(app), find});
}

// "Mailbox" and "Message", just before "Window" or at the end of the bar.
Outcome add_mail_submenus(const AppHandle& app, const Menu& bar, const MailItems& items) {
    Submenu mailbox = Submenu::create(app, "Mailbox");
    if (auto filled = append_all(mailbox, {items[Check], MenuItem::separator(app), items[ReadAll]}); !filled) {
        return filled;
    }
    Submenu message = Submenu::create(app, "Message");
    if (auto filled =
            append_all(message, {items[Reply], items[ReplyAll], items[Forward], MenuItem::separator(app), items[Read],
                                 items[Flag], MenuItem::separator(app), items[Junk], items[Archive]});
        !filled) {
        return filled;
    }
    std::vector<MenuEntry> top = bar.items();
    // The index comes from the bar as it was before the insert. "Mailbox" takes it and pushes
    // "Window" one further on, and "Message" follows at at + 1. With no "Window" among four
    // entries, they land at 4 and 5.
    size_t at = find_window_submenu(top).value_or(top.size());
    if (auto inserted = bar.insert(mailbox, at); !inserted) return inserted;
    return bar.insert(message, at + 1);
}

// Holds only the eleven page-driven items, picked by their MailItem positions; "new", "search" and
// "check" are left out.
std::shared_ptr<MailMenu> mail_menu_record(const MailItems& items) {
    return std::make_shared<MailMenu>(MailMenu{
        .read_all = items[ReadAll],
        .reply = items[Reply],
        .reply_all = items[ReplyAll],
        .forward = items[Forward],
        .read = items[Read],
        .flag = items[Flag],
        .junk = items[Junk],
        .archive = items[Archive],
        .delete_ = items[Delete],
        .print = items[Print],
        .save_source = items[SaveSource],
    });
}

void enable_all(std::initializer_list<const MenuItem*> items, bool enabled) {
    for (const MenuItem* item : items) item->set_enabled(enabled);
}

}  // namespace

Outcome build_mail_menu(const AppHandle& app, const Menu& bar, MenuEventListener on_mail_event) {
    auto items = make_mail_items(app);
    if (!items) return std::unexpected(items.error());
    if (auto added = add_to_file(app, bar, *items); !added) return added;
    if (auto added = add_to_edit(app, bar, *items); !added) return added;
    if (auto added = add_mail_submenus(app, bar, *items); !added) return added;
    // Registered only after every placement succeeded, so after a failed build apply_mail_state
    // finds no record and does nothing.
    app.manage(mail_menu_record(*items));
    app.on_menu_event(std::move(on_mail_event));
    return {};
}

std::optional<Submenu> find_top_submenu(const Menu& bar, std::string_view title) {
    for (const MenuEntry& entry : bar.items()) {
        const Submenu* submenu = std::get_if<Submenu>(&entry);
        if (submenu && submenu->title() == title) return *submenu;
    }
    return std::nullopt;
}

std::optional<size_t> find_window_submenu(const std::vector<MenuEntry>& entries) {
    for (size_t index = 0; index < entries.size(); ++index) {
        const Submenu* submenu = std::get_if<Submenu>(&entries[index]);
        if (submenu && submenu->title() == "Window") return index;
    }
    return std::nullopt;
}

std::expected<MenuItem, std::string> make_disabled_mail_item(const AppHandle& app, std::string_view action,
                                                             std::string_view label, std::string_view accelerator) {
    return MenuItem::create(app, mail_item_id(action), std::string(label), false, accelerator);
}

void apply_mail_state(const AppHandle& app, const Window& webview, const std::optional<MailState>& state) {
    const MailMenu* menu = app.try_state<MailMenu>();
    // Reports from any other window, or from before the record exists, are dropped.
    if (!menu || webview.label() != app.state<MainWindowService>().label) return;
    // No state becomes an all-false MailState, so every item below is disabled and each label
    // returns to its default.
    MailState report = state.value_or(MailState{});
    enable_all({&menu->read_all}, report.read_all);
    enable_all({&menu->reply, &menu->reply_all, &menu->forward}, report.answer);
    enable_all({&menu->read, &menu->flag, &menu->junk, &menu->archive, &menu->delete_}, report.chosen);
    enable_all({&menu->print, &menu->save_source}, report.open);
    menu->read.set_text(report.unread ? "Mark as Read" : "Mark as Unread");
    menu->flag.set_text(report.flagged ? "Remove Flag" : "Flag");
    menu->junk.set_text(report.junk ? "Not Junk" : "Move to Junk");
}

void answer_mail_menu_state(const AppHandle& app, CommandRequest& request) {
    auto state = deserialize_mail_state(request.args, "state");
    // A malformed state is rejected before apply_mail_state, so the menu stays as it was; an
    // absent or null state still reaches it as none.
    if (!state) {
        request.respond.reject(argument_error(request.name, "state", state.error()));
        return;
    }
    apply_mail_state(app, request.window, *state);
    request.respond.resolve(nullptr);
}

}  // namespace velmorant
