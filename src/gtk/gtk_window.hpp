#pragma once

#include "desktop/window.hpp"
#include "gtk/gobject_holders.hpp"
#include "gtk/page_bridge.hpp"
#include "gtk/web_view_policy.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace velmorant {

class GtkPlatformWindow;
class AppScheme;
class Printer;
class ThemeMonitor;

// The live windows of the platform. Main thread only.
class WindowList {
public:
    void add(GtkPlatformWindow* window) { windows_.push_back(window); }
    void remove(GtkPlatformWindow* window);
    GtkPlatformWindow* find(std::string_view label) const;

private:
    std::vector<GtkPlatformWindow*> windows_;
};

// A GtkWindow holding one WebKitWebView. With an overlay title bar, a
// GtkHeaderBar (window buttons, title hidden when asked) stands in for it and
// hides while the window is in full screen. Main thread only.
class GtkPlatformWindow final : public PlatformWindow {
public:
    // What the window uses of the desktop; outlives the window.
    struct Desktop {
        ThemeMonitor& theme;
        Printer& printer;
        WindowList& windows;
        const AppScheme& pages;
    };

    GtkPlatformWindow(const WindowSpec& spec, WindowDelegate& delegate, Desktop desktop);
    ~GtkPlatformWindow() override;
    GtkPlatformWindow(const GtkPlatformWindow&) = delete;
    GtkPlatformWindow& operator=(const GtkPlatformWindow&) = delete;

    void navigate(const std::string& url) override;
    bool evaluate_script(const std::string& script) override;
    std::optional<std::string> url() const override;

    void show() override;
    void hide() override;
    void minimize() override;
    void unminimize() override;
    void focus() override;
    bool is_visible() const override;
    bool is_focused() const override;

    Theme theme() const override;
    bool set_background_color(Rgba color) override;
    bool set_webview_background_color(Rgba color) override;

    void start_dragging() override;
    void toggle_maximize() override;

    void clear_caches(std::function<void()> done) override;
    void print(double margin_points) override;

    // For the menus and the tests.
    const std::string& label() const { return label_; }
    GtkWindow* gtk_window() const { return window_.get(); }
    GtkHeaderBar* header_bar() const { return header_bar_.get(); }  // none without an overlay title bar
    WebKitWebView* web_view() const { return web_view_.get(); }

private:
    // The pointer press that is current on the web view, for a window move.
    struct Press {
        unsigned button;
        int x_root, y_root;
        uint32_t time;
    };

    // A key press as GTK delivers it twice: to the page, and back when the
    // page did not use it.
    struct KeyPress {
        GdkWindow* window;
        uint32_t time;
        guint keyval;
        guint state;
        uint16_t keycode;
        friend bool operator==(const KeyPress&, const KeyPress&) = default;
    };

    struct Size {
        int width, height;
    };

    struct Sizes {
        Size least, first;
    };
    Sizes fitted_sizes(const WindowSpec& spec) const;
    void build_header_bar(const WindowSpec& spec);
    void load(const std::string& url);
    void take_file_drops();
    void follow_compositing();

    static void on_composited_changed(GdkScreen*, gpointer self) noexcept;
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) noexcept;
    static gboolean on_page_print(WebKitWebView*, WebKitPrintOperation*, gpointer self) noexcept;
    static void on_active_changed(GObject*, GParamSpec*, gpointer self) noexcept;
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) noexcept;
    static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer self) noexcept;
    static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) noexcept;
    static gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer self) noexcept;
    static void on_files_dropped(GtkWidget*, GdkDragContext*, int, int, GtkSelectionData*, unsigned, unsigned,
                                 gpointer self) noexcept;

    const std::string label_;
    WindowDelegate& delegate_;
    Desktop desktop_;

    GObjectRef<GtkWindow> window_;
    GObjectRef<GtkHeaderBar> header_bar_;
    GObjectRef<WebKitWebView> web_view_;
    GObjectRef<GtkCssProvider> colors_;  // on the window's and the bar's own style
    std::string colors_css_;             // what colors_ holds
    std::unique_ptr<PageBridge> bridge_;
    std::unique_ptr<WebViewPolicy> policy_;
    std::optional<Press> press_;
    std::optional<WebKitHardwareAccelerationPolicy> engine_acceleration_;  // WebKit's own choice
    std::optional<KeyPress> page_key_;  // sent to the page first; it comes back when the page leaves it
    uint64_t theme_listener_ = 0;
    SignalConnections connections_;
};

}  // namespace velmorant
