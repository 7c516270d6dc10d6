#pragma once

#include "desktop/menu.hpp"
#include "gtk/gobject_holders.hpp"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace velmorant {

// One drawing of a top-level menu: a menu bar in a window, or the pop-up
// menu of a status item. Text and enabled changes are applied in place; a
// change of shape redraws the whole menu. Main thread only.
class GtkMenuView {
public:
    enum class Shape { Bar, Popup };

    // With a window, the accelerators work in that window: they activate
    // their item even while the menu bar is hidden (full screen).
    GtkMenuView(Shape shape, GtkWindow* window, MenuEntrySpec menu, MenuActivation on_activate,
                std::function<void()> request_quit);
    ~GtkMenuView();
    GtkMenuView(const GtkMenuView&) = delete;
    GtkMenuView& operator=(const GtkMenuView&) = delete;

    GtkWidget* widget() const { return shell_.get(); }

    // Applies a changed entry if this view shows it.
    void update(const MenuEntrySpec& entry);

private:
    struct Binding {
        GtkMenuView* view;
        GtkWidget* item;
        MenuEntrySpec entry;  // without its entries: id, role and the About details
    };

    void rebuild();
    void fill(GtkMenuShell* shell, const MenuEntrySpec& menu);
    GtkWidget* make_item(const MenuEntrySpec& entry);
    void refresh(const MenuEntrySpec& entry);
    void detach_accelerators();
    void activate(const Binding& binding);

    static void on_activate(GtkMenuItem* item, gpointer data) noexcept;
    static gboolean on_accelerator(GtkAccelGroup* group, GObject* acceleratable, guint keyval,
                                   GdkModifierType modifiers, gpointer data) noexcept;

    GObjectRef<GtkWidget> shell_;
    GtkWindow* window_;
    GObjectRef<GtkAccelGroup> accel_group_;
    MenuEntrySpec menu_;
    MenuActivation on_activate_;
    std::function<void()> request_quit_;
    std::vector<std::unique_ptr<Binding>> bindings_;
    std::unordered_map<uint64_t, std::vector<GtkWidget*>> widgets_;  // by entry key
};

}  // namespace velmorant
