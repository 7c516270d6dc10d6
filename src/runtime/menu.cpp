/*
 * Implements the menu handles as thin wrappers over shared MenuNode objects. Each node keeps its
 * text, enabled state and children behind its own mutex. Every change goes through
 * MenuNode::publish(), which sends a fresh snapshot of that node to the platform's menu layer on
 * the main thread, posting the update when called elsewhere. MenuRegistry holds the application's
 * listeners and keeps the installed bar and status menus alive. menu_activation() routes the
 * desktop's activations back to those listeners while the application still exists.
 */
#include "runtime/menu.hpp"

#include "desktop/menu_accelerator.hpp"
#include "runtime/app_core.hpp"
#include "runtime/menu_core.hpp"

#include <fmt/format.h>

#include <atomic>

namespace velmorant {
namespace {

uint64_t next_key() {
    static std::atomic<uint64_t> counter{0};
    // The count starts at zero, so the first key is 1 and zero is never a key.
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::shared_ptr<MenuNode> make_node(const AppHandle& app, MenuNode::Kind kind, MenuRole role, std::string id,
                                    std::string text, bool enabled) {
    return std::make_shared<MenuNode>(MenuAccess::core(app), kind, role, std::move(id), std::move(text), enabled);
}

const std::shared_ptr<MenuNode>& node_of(const MenuEntry& entry) {
    return std::visit([](const auto& handle) -> const std::shared_ptr<MenuNode>& { return MenuAccess::node(handle); },
                      entry);
}

}  // namespace

// --- MenuNode ---

MenuNode::MenuNode(std::weak_ptr<AppCore> owner, Kind node_kind, MenuRole node_role, std::string node_id,
                   std::string text, bool enabled)
    : app(std::move(owner)),
      key(next_key()),
      kind(node_kind),
      role(node_role),
      id(std::move(node_id)),
      text_(std::move(text)),
      enabled_(enabled) {}

std::string MenuNode::text() const {
    std::lock_guard lock(mutex_);
    return text_;
}

bool MenuNode::enabled() const {
    std::lock_guard lock(mutex_);
    return enabled_;
}

std::vector<std::shared_ptr<MenuNode>> MenuNode::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

// The desktop hears of a change only: pages report their whole state often.
void MenuNode::set_text(std::string text) {
    {
        std::lock_guard lock(mutex_);
        if (text_ == text) return;
        text_ = std::move(text);
    }
    publish();
}

void MenuNode::set_enabled(bool enabled) {
    {
        std::lock_guard lock(mutex_);
        if (enabled_ == enabled) return;
        enabled_ = enabled;
    }
    publish();
}

std::expected<void, std::string> MenuNode::insert(std::shared_ptr<MenuNode> entry, std::optional<size_t> position) {
    // The cycle check runs before this node's lock is taken, because holds() locks every node it
    // visits, this one included when it lies inside `entry`. For example, inserting A into B when
    // B is already inside A fails here.
    if (entry->holds(*this)) return std::unexpected(std::string("a submenu cannot be put into itself"));
    {
        std::lock_guard lock(mutex_);
        // Omitting the position appends. With three entries, position 3 appends and position 4
        // fails.
        size_t at = position.value_or(entries_.size());
        if (at > entries_.size()) {
            return std::unexpected(
                fmt::format("cannot insert at position {} of a menu with {} entries", at, entries_.size()));
        }
        entries_.insert(entries_.begin() + ptrdiff_t(at), std::move(entry));
    }
    publish();
    return {};
}

MenuEntrySpec MenuNode::snapshot() const {
    MenuEntrySpec spec;
    spec.kind = kind;
    spec.key = key;
    spec.role = role;
    spec.id = id;
    spec.accelerator = accelerator;
    spec.about_name = about_name;
    spec.about_version = about_version;
    std::vector<std::shared_ptr<MenuNode>> children;
    {
        std::lock_guard lock(mutex_);
        spec.text = text_;
        spec.enabled = enabled_;
        // Children are copied under the lock and snapshotted after it is released, so no two node
        // mutexes are ever held at once.
        children = entries_;
    }
    spec.entries.reserve(children.size());
    for (const auto& child : children) spec.entries.push_back(child->snapshot());
    return spec;
}

bool MenuNode::holds(const MenuNode& other) const {
    if (this == &other) return true;
    for (const auto& child : entries()) {
        if (child->holds(other)) return true;
    }
    return false;
}

void MenuNode::publish() {
    auto core = app.lock();
    if (!core) return;
    auto show = [node = weak_from_this(), app = app] {
        auto shown = node.lock();
        auto alive = app.lock();
        // The snapshot is taken when the update runs, not when the change happened, so several
        // posted updates each show the latest state. If the node or the application is gone by
        // then, nothing is shown.
        if (shown && alive) alive->platform->menus().update_menu_entry(shown->snapshot());
    };
    if (std::this_thread::get_id() == core->main_thread) {
        show();
    } else {
        core->post(std::move(show));
    }
}

// --- MenuRegistry ---

void MenuRegistry::add_listener(MenuEventListener listener) {
    std::lock_guard lock(mutex_);
    listeners_.push_back(std::move(listener));
}

void MenuRegistry::deliver(const AppHandle& app, const MenuEvent& event) const {
    std::vector<MenuEventListener> listeners;
    {
        std::lock_guard lock(mutex_);
        // Listeners are called from a copy outside the lock, so a listener can add another
        // listener without deadlocking; the new one first hears the next event.
        listeners = listeners_;
    }
    for (const auto& listener : listeners) listener(app, event);
}

void MenuRegistry::clear() {
    {
        std::lock_guard lock(mutex_);
        listeners_.clear();
    }
    bar.reset();
    status_menus.clear();
}

MenuActivation menu_activation(const std::shared_ptr<AppCore>& app) {
    return [weak = std::weak_ptr(app)](const std::string& id) {
        // Once the application has gone, activations still arriving from the desktop are dropped.
        if (auto core = weak.lock()) core->menus.deliver(core->handle(), MenuEvent{id});
    };
}

// --- MenuItem ---

std::expected<MenuItem, std::string> MenuItem::create(const AppHandle& app, std::string id, std::string text,
                                                      bool enabled, std::string_view accelerator) {
    std::optional<Accelerator> parsed;
    if (!accelerator.empty()) {
        // The accelerator is parsed before any node exists, so a malformed one produces no item.
        auto read = parse_accelerator(accelerator);
        if (!read) return std::unexpected(read.error());
        parsed = std::move(*read);
    }
    auto node = make_node(app, MenuNode::Kind::Item, MenuRole::None, std::move(id), std::move(text), enabled);
    // Both accelerator fields are written while this function holds the only reference to the
    // node, which is the condition the node's unlocked fields rely on.
    node->accelerator_text = accelerator;
    node->accelerator = std::move(parsed);
    return MenuItem(std::move(node));
}

MenuItem MenuItem::separator(const AppHandle& app) {
    return MenuItem(make_node(app, MenuNode::Kind::Separator, MenuRole::None, {}, {}, true));
}

const std::string& MenuItem::id() const { return node_->id; }
MenuRole MenuItem::role() const { return node_->role; }
bool MenuItem::is_separator() const { return node_->kind == MenuNode::Kind::Separator; }
const std::string& MenuItem::accelerator() const { return node_->accelerator_text; }
std::string MenuItem::text() const { return node_->text(); }
bool MenuItem::is_enabled() const { return node_->enabled(); }
void MenuItem::set_text(std::string text) const { node_->set_text(std::move(text)); }
void MenuItem::set_enabled(bool enabled) const { node_->set_enabled(enabled); }

// --- MenuList, Submenu, Menu ---

std::vector<MenuEntry> MenuList::items() const {
    std::vector<MenuEntry> items;
    for (auto& node : node_->entries()) {
        // Only submenu nodes become Submenu handles; items and separators both come back as
        // MenuItem.
        if (node->kind == MenuNode::Kind::Submenu) {
            items.emplace_back(Submenu(std::move(node)));
        } else {
            items.emplace_back(MenuItem(std::move(node)));
        }
    }
    return items;
}

std::expected<void, std::string> MenuList::insert(const MenuEntry& entry, size_t position) const {
    return node_->insert(node_of(entry), position);
}

std::expected<void, std::string> MenuList::append(const MenuEntry& entry) const {
    return node_->insert(node_of(entry), std::nullopt);
}

Submenu Submenu::create(const AppHandle& app, std::string title, bool enabled) {
    return Submenu(make_node(app, MenuNode::Kind::Submenu, MenuRole::None, {}, std::move(title), enabled));
}

std::string Submenu::title() const { return node_->text(); }
bool Submenu::is_enabled() const { return node_->enabled(); }
void Submenu::set_title(std::string title) const { node_->set_text(std::move(title)); }
void Submenu::set_enabled(bool enabled) const { node_->set_enabled(enabled); }

Menu Menu::create(const AppHandle& app) {
    return Menu(make_node(app, MenuNode::Kind::Menu, MenuRole::None, {}, {}, true));
}

}  // namespace velmorant
