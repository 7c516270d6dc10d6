/*
 * Builds a GTK menu bar or pop-up menu from a MenuEntrySpec tree and keeps it in step with later
 * changes. rebuild clears the shell, its accelerator group and its records. fill and make_item
 * then create one widget per entry and record the widgets by key. Each leaf item gets a heap
 * Binding that both its activate signal and its accelerator closure point at. update changes
 * labels and sensitivity in place while keys and shape stay the same, and rebuilds otherwise. An
 * activation runs either a predefined role or the caller's callback with the entry's id.
 */
#include "gtk/gtk_menu_view.hpp"

#include "gtk/gtk_menu_accelerator.hpp"
#include "gtk/gtk_menu_actions.hpp"

namespace velmorant {
namespace {

using Kind = MenuEntrySpec::Kind;

const MenuEntrySpec* find_key(const MenuEntrySpec& tree, uint64_t key) {
    // Depth-first, root included; when keys repeat, the first match wins.
    if (tree.key == key) return &tree;
    for (const MenuEntrySpec& child : tree.entries) {
        if (const MenuEntrySpec* found = find_key(child, key)) return found;
    }
    return nullptr;
}

bool same_shape(const MenuEntrySpec& a, const MenuEntrySpec& b) {
    // Shape means keys and child counts at every level. Changes of text or enabled state do not
    // count, so they can be applied in place.
    if (a.key != b.key || a.entries.size() != b.entries.size()) return false;
    for (size_t i = 0; i < a.entries.size(); ++i) {
        if (!same_shape(a.entries[i], b.entries[i])) return false;
    }
    return true;
}

// An empty submenu would open onto nothing.
bool sensitive(const MenuEntrySpec& entry) {
    // An enabled submenu with no entries is therefore greyed out.
    return entry.enabled && (entry.kind != Kind::Submenu || !entry.entries.empty());
}

// Whether the user could reach the item: it and every submenu above it are
// enabled.
bool reachable(GtkWidget* item) {
    while (item) {
        if (!gtk_widget_get_sensitive(item)) return false;
        GtkWidget* parent = gtk_widget_get_parent(item);
        // The item is not inside a GtkMenu, as in a menu bar, so its own sensitivity decides.
        if (!GTK_IS_MENU(parent)) return true;
        // Climbs from a submenu to the item it hangs from; a menu attached to nothing ends the
        // loop.
        item = gtk_menu_get_attach_widget(GTK_MENU(parent));
    }
    return true;
}

}  // namespace

GtkMenuView::GtkMenuView(Shape shape, GtkWindow* window, MenuEntrySpec menu, MenuActivation on_activate,
                         std::function<void()> request_quit)
    : shell_(GObjectRef<GtkWidget>::retain(shape == Shape::Bar ? gtk_menu_bar_new() : gtk_menu_new())),
      window_(window),
      menu_(std::move(menu)),
      on_activate_(std::move(on_activate)),
      request_quit_(std::move(request_quit)) {
    rebuild();
}

GtkMenuView::~GtkMenuView() {
    detach_accelerators();
    // Destroying the shell destroys its items and their signal connections, before bindings_ frees
    // the data those handlers point at.
    gtk_widget_destroy(shell_.get());
}

void GtkMenuView::detach_accelerators() {
    if (window_ && accel_group_) gtk_window_remove_accel_group(window_, accel_group_.get());
    accel_group_.reset();
}

void GtkMenuView::rebuild() {
    GList* children = gtk_container_get_children(GTK_CONTAINER(shell_.get()));
    // The old items go before bindings_ is cleared, so no old handler can reach a freed Binding.
    for (GList* link = children; link; link = link->next) gtk_widget_destroy(GTK_WIDGET(link->data));
    g_list_free(children);
    detach_accelerators();
    bindings_.clear();
    widgets_.clear();
    if (window_) {
        // A fresh group each time, so the shortcuts of removed items leave with the old group.
        accel_group_ = GObjectRef<GtkAccelGroup>::adopt(gtk_accel_group_new());
        gtk_window_add_accel_group(window_, accel_group_.get());
    }
    fill(GTK_MENU_SHELL(shell_.get()), menu_);
    gtk_widget_show_all(shell_.get());
}

void GtkMenuView::fill(GtkMenuShell* shell, const MenuEntrySpec& menu) {
    for (const MenuEntrySpec& entry : menu.entries) {
        GtkWidget* item = make_item(entry);
        // A key can appear in several places; refresh updates every widget listed under it.
        widgets_[entry.key].push_back(item);
        gtk_menu_shell_append(shell, item);
    }
}

GtkWidget* GtkMenuView::make_item(const MenuEntrySpec& entry) {
    if (entry.kind == Kind::Separator) return gtk_separator_menu_item_new();
    GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
    gtk_widget_set_sensitive(item, sensitive(entry));
    if (entry.kind == Kind::Submenu) {
        GtkWidget* submenu = gtk_menu_new();
        fill(GTK_MENU_SHELL(submenu), entry);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
        return item;
    }
    // The binding keeps its own copy of the leaf, without children.
    MenuEntrySpec bound = entry;
    bound.entries.clear();
    // The unique_ptr keeps the Binding's address fixed while bindings_ grows.
    auto& binding = bindings_.emplace_back(std::make_unique<Binding>(Binding{this, item, std::move(bound)}));
    g_signal_connect(item, "activate", G_CALLBACK(on_activate), binding.get());
    auto accelerator = entry.accelerator ? to_gdk_accelerator(*entry.accelerator) : std::nullopt;
    if (accelerator) {
        GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
        if (GTK_IS_ACCEL_LABEL(label)) {
            // The label shows the shortcut even when no window group exists to act on it.
            gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), accelerator->keyval, accelerator->modifiers);
        }
        // Only a view with a window connects the key; without one, the shortcut is shown but does
        // nothing.
        if (accel_group_) {
            GClosure* closure = g_cclosure_new(G_CALLBACK(on_accelerator), binding.get(), nullptr);
            gtk_accel_group_connect(accel_group_.get(), accelerator->keyval, accelerator->modifiers, GTK_ACCEL_VISIBLE,
                                    closure);
        }
    }
    return item;
}

void GtkMenuView::update(const MenuEntrySpec& entry) {
    const MenuEntrySpec* shown = find_key(menu_, entry.key);
    if (!shown) return;
    // Checked before replace_menu_entry changes menu_, which shown points into.
    bool reshaped = !same_shape(*shown, entry);
    replace_menu_entry(menu_, entry);
    if (reshaped) {
        rebuild();
    } else {
        refresh(entry);
    }
}

void GtkMenuView::refresh(const MenuEntrySpec& entry) {
    if (entry.kind != Kind::Separator) {
        // A key with no widgets yields an empty list, so nothing changes for it.
        for (GtkWidget* item : widgets_[entry.key]) {
            gtk_menu_item_set_label(GTK_MENU_ITEM(item), entry.text.c_str());
            gtk_widget_set_sensitive(item, sensitive(entry));
        }
    }
    for (const MenuEntrySpec& child : entry.entries) refresh(child);
}

void GtkMenuView::activate(const Binding& binding) {
    // Copies: what the choice sets off may replace this view.
    MenuEntrySpec entry = binding.entry;
    if (entry.role != MenuRole::None) {
        // Held in a local so the callback survives if the role destroys this view.
        std::function<void()> request_quit = request_quit_;
        perform_menu_role(entry, window_, request_quit);
        return;
    }
    MenuActivation on_activate = on_activate_;
    if (on_activate) on_activate(entry.id);
}

void GtkMenuView::on_activate(GtkMenuItem*, gpointer data) noexcept {
    try {
        auto* binding = static_cast<Binding*>(data);
        binding->view->activate(*binding);
    } catch (...) {
        // Nothing may unwind into GTK; the listeners report their own failures.
    }
}

gboolean GtkMenuView::on_accelerator(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) noexcept {
    try {
        auto* binding = static_cast<Binding*>(data);
        // FALSE leaves the key unhandled, so the focused widget receives it.
        if (!reachable(binding->item)) return FALSE;  // the key goes on to the focused widget
        gtk_menu_item_activate(GTK_MENU_ITEM(binding->item));
        return TRUE;
    } catch (...) {
        // Even when an exception escapes, the key counts as handled.
        return TRUE;
    }
}

}  // namespace velmorant
