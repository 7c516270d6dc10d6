#pragma once

#include "desktop/window.hpp"
#include "gtk/gobject_holders.hpp"
#include "gtk/user_acts.hpp"

#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <set>
#include <string>

namespace velmorant {

// Submits what a web view does to its window's rules: every navigation
// action and frame load, and every new-window request the user made, to
// decide_navigation (see NavigationKind for what it can tell), every
// download to decide_download, the commit and the end of every page load to
// page_load, and a page that cannot be shown to page_failed. Its context
// menu offers nothing that would open or save on WebKit's own terms; "Open
// Link" puts the link to the rule as the user's own request. Main thread
// only.
class WebViewPolicy {
public:
    WebViewPolicy(WebKitWebView* view, WindowDelegate& delegate);
    ~WebViewPolicy();
    WebViewPolicy(const WebViewPolicy&) = delete;
    WebViewPolicy& operator=(const WebViewPolicy&) = delete;

private:
    enum class Verdict { Use, Ignore, WebKitDefault };

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self) noexcept;
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) noexcept;
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) noexcept;
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char* failing_uri, GError* error,
                                   gpointer self) noexcept;
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                          gpointer self) noexcept;
    static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self) noexcept;
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                                    gpointer self) noexcept;
    static void on_open_link(GSimpleAction* action, GVariant*, gpointer self) noexcept;

    Verdict decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    Verdict decide_action(const std::string& url, WebKitNavigationAction* action);
    bool asked_by_user(const std::string& url, WebKitNavigationAction* action);
    Verdict decide_response(WebKitResponsePolicyDecision* decision);
    void load_changed(WebKitLoadEvent event);
    bool load_failed(const std::string& url, const GError* error);
    void probe_paint(const std::string& url);
    void open_link(const std::string& url);

    GObjectRef<WebKitWebView> view_;
    WindowDelegate& delegate_;
    // Downloads may outlive the window; they hold this weakly.
    std::shared_ptr<WindowDelegate*> delegate_alive_;
    UserActs acts_;

    std::set<std::string> deferred_;  // navigations to decide at their response
    // The load under way: only one that committed, and did not fail, is a
    // page that shows.
    bool committed_ = false;
    bool failed_ = false;
    // Counts loads, so that a paint reported late belongs to the page that
    // still shows; paint probes may outlive the policy and hold it weakly.
    std::shared_ptr<uint64_t> loads_ = std::make_shared<uint64_t>(0);

    SignalConnections connections_;
};

}  // namespace velmorant
