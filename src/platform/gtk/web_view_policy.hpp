#pragma once

#include "platform/gtk/gobject_holders.hpp"
#include "platform/gtk/top_activation.hpp"
#include "platform/window.hpp"

#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <set>
#include <string>

namespace velmorant {

// Submits what a web view does to its window's rules: every navigation
// action and frame load, and every new-window request the user made, to
// decide_navigation (see NavigationKind for what it can tell), every
// download to decide_download, and the start and end of every page load to
// page_load. Main thread only.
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
    static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self) noexcept;

    Verdict decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    Verdict decide_action(const std::string& url, NavigationKind kind);
    Verdict decide_response(WebKitResponsePolicyDecision* decision);
    void load_changed(WebKitLoadEvent event);

    GObjectRef<WebKitWebView> view_;
    WindowDelegate& delegate_;
    // Downloads may outlive the window; they hold this weakly.
    std::shared_ptr<WindowDelegate*> delegate_alive_;
    TopActivation activation_;

    std::string last_allowed_;          // the address of the last navigation let through
    std::set<std::string> deferred_;    // navigations to decide at their response
    std::optional<std::string> held_;   // the start of a page load still to be decided
    bool swallow_finish_ = false;       // the end of a load the rule refused at its response

    SignalConnections connections_;
};

}  // namespace velmorant
