#pragma once

#include "desktop/menu.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkHeaderBar GtkHeaderBar;
typedef struct _GtkWidget GtkWidget;

namespace velmorant {

class GtkMenuView;
class GtkStatusItem;
class SessionBus;

// The menus on GTK: the menu bar, drawn into the header bar of every window
// that asks for it, with its own accelerator group there, and the status
// items. Main thread only.
class GtkMenus final : public PlatformMenus {
public:
    // `request_quit` asks the application to quit (the Quit item); the
    // status items look for their host on `bus`, which outlives them.
    GtkMenus(std::function<void()> request_quit, SessionBus& bus);
    ~GtkMenus() override;

    std::expected<void, std::string> set_menu_bar(const MenuEntrySpec& bar, MenuActivation on_activate) override;
    std::expected<void, std::string> add_status_item(const StatusItemSpec& spec, MenuActivation on_activate) override;
    void update_menu_entry(const MenuEntrySpec& entry) override;
    bool status_item_shows() const override;

    // The window code calls this when it builds a window: the menu bar shows
    // at the start of `header_bar`, now and whenever it is replaced, and its
    // accelerators work in `window`. The menu bar goes with the window.
    void attach_menu_bar(GtkWindow* window, GtkHeaderBar* header_bar);

    // The drawn menus, for tests: the menu bar in `window` (or nullptr) and
    // the pop-up menu of the status item at `index`.
    GtkWidget* menu_bar_widget(GtkWindow* window) const;
    GtkWidget* status_menu_widget(size_t index) const;

private:
    struct Host;
    void show_in(Host& host);
    void forget(Host* host);

    std::function<void()> request_quit_;
    SessionBus& bus_;
    std::optional<MenuEntrySpec> bar_;
    MenuActivation bar_activation_;
    std::vector<std::unique_ptr<Host>> hosts_;
    std::vector<std::unique_ptr<GtkStatusItem>> status_items_;
};

}  // namespace velmorant
