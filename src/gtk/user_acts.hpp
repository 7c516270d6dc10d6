#pragma once

#include "gtk/gobject_holders.hpp"

#include <webkit2/webkit2.h>

#include <cstdint>
#include <optional>
#include <string>

namespace velmorant {

// The user's own acts on a web view, so that only what the user started
// leaves the window. An act is real input: a press of the primary or middle
// button let go over the view, or Enter (which activates a link), as GTK
// hands them to the view (no page can make these), or a trusted click in the
// top document, which the page extension's watcher reports from an isolated
// world (it covers a link activated with Enter there too). An act is fresh
// for `act_lifetime_us` and lets at most one navigation out.
//
// WebKitGTK 4.1 does not say which frame navigates, and a frame without
// scripts runs none of ours, so the act must show where it belongs:
// - a click on a link: WebKit's hit test names the link under the pointer;
//   a navigation to exactly that address is the user's, whatever frame the
//   link is in;
// - Enter: a link's navigation (WebKit says "link clicked");
// - a trusted click in the top document: the navigation to the address the
//   top document announced just before (the page script does, for its
//   outside links and window.open); a frame that borrows the act by other
//   means cannot announce anything there.
// Main thread only.
class UserActs {
public:
    explicit UserActs(WebKitWebView* view);
    ~UserActs();
    UserActs(const UserActs&) = delete;
    UserActs& operator=(const UserActs&) = delete;

    static constexpr int64_t act_lifetime_us = 1'000'000;

    // Whether a navigation to `url` that WebKit says follows a user gesture
    // (`link_clicked`: the activation of a link) was started by a fresh act
    // of the user; if so the act is spent.
    bool take_for_navigation(const std::string& url, bool link_clicked);
    // Whether any fresh act is there; if so it is spent. For downloads,
    // which WebKit starts after their navigation was let through.
    bool take_any();

private:
    static gboolean on_message(WebKitWebView*, WebKitUserMessage* message, gpointer self) noexcept;
    static void on_mouse_target(WebKitWebView*, WebKitHitTestResult* hit, guint, gpointer self) noexcept;
    static gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer self) noexcept;
    static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer self) noexcept;

    bool fresh(const std::optional<int64_t>& at) const;
    void spend();

    std::optional<int64_t> pointer_act_;  // monotonic µs of each kind's last act
    std::optional<int64_t> key_act_;
    std::optional<int64_t> top_act_;
    struct Leaving {
        std::string url;
        int64_t at;
    };
    std::optional<Leaving> leaving_;  // the top document's last announcement
    std::string hovered_link_;        // WebKit's hit test: the link under the pointer
    SignalConnections connections_;
};

}  // namespace velmorant
