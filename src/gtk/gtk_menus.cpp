/*
 * Keeps one menu-bar description and its activation callback, and draws it as a GtkMenuView in the
 * header bar of each window that has been attached; status items are created separately and kept
 * alongside. Each attached window gets a Host that owns its view and the id of a destroy handler.
 * When the window is destroyed, that handler removes the Host, and the destructor disconnects the
 * handlers of windows still alive. set_menu_bar rebuilds every host's view from the stored
 * description, while update_menu_entry patches the stored description and passes the entry on to
 * each view and status item.
 */
#include "gtk/gtk_menus.hpp"

#include "gtk/gtk_menu_view.hpp"
#include "gtk/gtk_status_item.hpp"
#include "gtk/main_thread.hpp"

#include "base/log.hpp"

#include <algorithm>

namespace velmorant {

// One attached window: its header bar, the id of its destroy handler, and the view drawn there,
// which stays null until a menu bar is set.
struct GtkMenus::Host {
    GtkMenus* menus;
    GtkWindow* window;
    GtkHeaderBar* header_bar;
    gulong destroy_handler = 0;
    std::unique_ptr<GtkMenuView> view;

    static void on_destroy(GtkWidget*, gpointer data) noexcept {
        try {
            auto* host = static_cast<Host*>(data);
            // forget erases the unique_ptr that owns host, so host is freed here and nothing after
            // this line may touch it.
            host->menus->forget(host);
        } catch (...) {}
    }
};

GtkMenus::GtkMenus(std::function<void()> request_quit, SessionBus& bus)
    : request_quit_(std::move(request_quit)), bus_(bus) {}

GtkMenus::~GtkMenus() {
    // Disconnecting means a window destroyed later cannot call forget on this object after it is
    // freed.
    for (auto& host : hosts_) g_signal_handler_disconnect(host->window, host->destroy_handler);
}

std::expected<void, std::string> GtkMenus::set_menu_bar(const MenuEntrySpec& bar, MenuActivation on_activate) {
    expect_main_thread();
    bar_ = bar;
    bar_activation_ = std::move(on_activate);
    // Each host drops its old view and gets a fresh one built from bar_.
    for (auto& host : hosts_) show_in(*host);
    return {};
}

std::expected<void, std::string> GtkMenus::add_status_item(const StatusItemSpec& spec, MenuActivation on_activate) {
    expect_main_thread();
    auto item = GtkStatusItem::create(spec, std::move(on_activate), request_quit_, bus_);
    // The tray library, or a folder for its icon, is a desktop piece the
    // program can do without: the window stays reachable.
    if (!item) {
        log("shows no status-bar item: {}", item.error());
        return {};
    }
    status_items_.push_back(std::move(*item));
    return {};
}

bool GtkMenus::status_item_shows() const {
    return std::ranges::any_of(status_items_, [](const auto& item) { return item->reachable(); });
}

void GtkMenus::update_menu_entry(const MenuEntrySpec& entry) {
    expect_main_thread();
    // Keeping bar_ in step means a window attached later, or any later show_in, draws the changed
    // entry too.
    if (bar_) replace_menu_entry(*bar_, entry);
    for (auto& host : hosts_) {
        if (host->view) host->view->update(entry);
    }
    for (auto& item : status_items_) item->update(entry);
}

namespace {

// A menu bar draws its own background and bottom border; in the header bar it
// should look like part of the bar.
void blend_into_header_bar(GtkWidget* menu_bar) {
    // Made once per process, shared by every menu bar and never freed.
    static GtkCssProvider* provider = [] {
        GtkCssProvider* css = gtk_css_provider_new();
        gtk_css_provider_load_from_data(css, "menubar { background: none; border: none; box-shadow: none; }", -1,
                                        nullptr);
        return css;
    }();
    gtk_style_context_add_provider(gtk_widget_get_style_context(menu_bar), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace

void GtkMenus::attach_menu_bar(GtkWindow* window, GtkHeaderBar* header_bar) {
    auto host = std::make_unique<Host>(Host{this, window, header_bar, 0, nullptr});
    // The handler gets the Host's address, which stays fixed as hosts_ grows because the Host
    // lives on the heap behind its unique_ptr.
    host->destroy_handler = g_signal_connect(window, "destroy", G_CALLBACK(Host::on_destroy), host.get());
    show_in(*host);
    hosts_.push_back(std::move(host));
}

void GtkMenus::show_in(Host& host) {
    host.view.reset();
    // Before set_menu_bar, an attached window gets no view; set_menu_bar fills it later.
    if (!bar_) return;
    host.view =
        std::make_unique<GtkMenuView>(GtkMenuView::Shape::Bar, host.window, *bar_, bar_activation_, request_quit_);
    GtkWidget* widget = host.view->widget();
    blend_into_header_bar(widget);
    gtk_header_bar_pack_start(host.header_bar, widget);
}

void GtkMenus::forget(Host* host) {
    std::erase_if(hosts_, [host](const auto& held) { return held.get() == host; });
}

GtkWidget* GtkMenus::menu_bar_widget(GtkWindow* window) const {
    for (const auto& host : hosts_) {
        if (host->window == window && host->view) return host->view->widget();
    }
    return nullptr;
}

GtkWidget* GtkMenus::status_menu_widget(size_t index) const {
    // An index out of range gives nullptr instead of failing.
    return index < status_items_.size() ? status_items_[index]->menu_widget() : nullptr;
}

}  // namespace velmorant
