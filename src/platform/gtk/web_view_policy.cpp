#include "platform/gtk/web_view_policy.hpp"

#include "base/free_file.hpp"
#include "base/log.hpp"
#include "platform/gtk/page_messages.hpp"
#include "platform/gtk/webkit_compat.hpp"

#include <memory>
#include <string>

namespace velmorant {
namespace {

// One download of our web view, from its start to its end; owned by the
// download object.
struct DownloadWatch {
    std::weak_ptr<WindowDelegate*> delegate;
    std::string url;
    bool allowed = false;
    bool failed = false;
};

// A redirect is the server's doing, whatever started the load.
bool started_by_user(WebKitNavigationAction* action) {
    return webkit_navigation_action_is_user_gesture(action) && !webkit_navigation_action_is_redirect(action);
}

std::string request_uri(WebKitURIRequest* request) {
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    return uri ? uri : "";
}

// Downloads go to the downloads folder, or the home folder without one.
std::string download_folder() {
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    return folder ? folder : g_get_home_dir();
}

std::string proposed_destination(const char* suggested_filename) {
    GCharPtr path(g_build_filename(download_folder().c_str(), suggested_filename ? suggested_filename : "", nullptr));
    return path.get();
}

// WebKit's own choice would replace a file of the same name. The download
// gets a new file under a free name instead, made here so that nothing
// already there (a link included) is written through; WebKit then replaces
// that empty file of ours alone.
bool set_free_destination(WebKitDownload* download, const char* suggested_filename) {
    auto path = create_free_file(download_folder(), suggested_filename ? suggested_filename : "");
    if (!path) {
        log("cannot save a download: {}", path.error());
        return false;
    }
    GCharPtr uri(g_filename_to_uri(path->c_str(), nullptr, nullptr));
    if (!uri) return false;
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri.get());
    return true;
}

struct PaintProbe {
    std::weak_ptr<WindowDelegate*> delegate;
    std::weak_ptr<uint64_t> loads;
    uint64_t load = 0;
    std::string url;
};

void on_paint_probed(GObject* view, GAsyncResult* result, gpointer data) noexcept {
    std::unique_ptr<PaintProbe> probe(static_cast<PaintProbe*>(data));
    // A probe that failed (the page went) says as much as one that waited.
    WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
    if (reply) g_object_unref(reply);
    guarded("a painted page", [&] {
        auto delegate = probe->delegate.lock();
        auto loads = probe->loads.lock();
        if (delegate && loads && *loads == probe->load) (*delegate)->page_load(probe->url, PageLoad::Painted);
    });
}

gboolean on_decide_destination(WebKitDownload* download, char* suggested_filename, gpointer data) noexcept {
    auto* watch = static_cast<DownloadWatch*>(data);
    bool allowed = guarded_or("a download request", false, [&] {
        auto delegate = watch->delegate.lock();
        if (!delegate) return false;
        DownloadEvent event{DownloadEvent::Kind::Requested, watch->url, proposed_destination(suggested_filename)};
        return (*delegate)->decide_download(event);
    });
    watch->allowed = allowed && set_free_destination(download, suggested_filename);
    if (!watch->allowed) webkit_download_cancel(download);
    return TRUE;
}

void on_download_failed(WebKitDownload*, GError*, gpointer data) noexcept {
    static_cast<DownloadWatch*>(data)->failed = true;
}

// WebKit emits "finished" last, after "failed" when the download failed.
void on_download_finished(WebKitDownload* download, gpointer data) noexcept {
    auto* watch = static_cast<DownloadWatch*>(data);
    if (!watch->allowed) return;  // refused: the rule has had its say
    guarded("the end of a download", [&] {
        auto delegate = watch->delegate.lock();
        if (!delegate) return;
        DownloadEvent event{DownloadEvent::Kind::Finished, watch->url, download_destination_path(download),
                            !watch->failed};
        (*delegate)->decide_download(event);
    });
}

}  // namespace

WebViewPolicy::WebViewPolicy(WebKitWebView* view, WindowDelegate& delegate)
    : view_(GObjectRef<WebKitWebView>::retain(view)),
      delegate_(delegate),
      delegate_alive_(std::make_shared<WindowDelegate*>(&delegate)),
      activation_(view) {
    connections_.connect(view, "decide-policy", on_decide_policy, this);
    connections_.connect(view, "create", on_create, this);
    connections_.connect(view, "load-changed", on_load_changed, this);
    connections_.connect(view, "load-failed", on_load_failed, this);
    connections_.connect(view, "web-process-terminated", on_web_process_terminated, this);
    connections_.connect(webkit_web_view_get_context(view), "download-started", on_download_started, this);
}

WebViewPolicy::~WebViewPolicy() { connections_.disconnect_all(); }

gboolean WebViewPolicy::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer self) noexcept {
    auto* policy = static_cast<WebViewPolicy*>(self);
    Verdict verdict =
        guarded_or("a navigation decision", Verdict::Ignore, [&] { return policy->decide(decision, type); });
    switch (verdict) {
    case Verdict::Use:
        webkit_policy_decision_use(decision);
        return TRUE;
    case Verdict::Ignore:
        webkit_policy_decision_ignore(decision);
        return TRUE;
    case Verdict::WebKitDefault:
        break;
    }
    return FALSE;
}

WebViewPolicy::Verdict WebViewPolicy::decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        return decide_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    std::string url = request_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        // WebKitGTK 4.1 does not say which frame navigates: a navigation is
        // the top frame's at the user's request only when the user's act in
        // the top document started it.
        bool asked = started_by_user(action) && activation_.take();
        return decide_action(url, asked ? NavigationKind::TopFrame : NavigationKind::Unprompted);
    }
    // A new window is never opened: the rule only hears of it, when the
    // user asked for it.
    if (started_by_user(action)) delegate_.decide_navigation(url, NavigationKind::NewWindow);
    return Verdict::Ignore;
}

WebViewPolicy::Verdict WebViewPolicy::decide_action(const std::string& url, NavigationKind kind) {
    if (decided_at_response(url)) {
        deferred_.insert(url);
    } else if (!delegate_.decide_navigation(url, kind)) {
        return Verdict::Ignore;
    }
    return Verdict::Use;
}

// Only the responses of navigations put off until now are the rule's; all
// others take WebKit's course (show, or download what cannot be shown).
WebViewPolicy::Verdict WebViewPolicy::decide_response(WebKitResponsePolicyDecision* decision) {
    std::string url = request_uri(webkit_response_policy_decision_get_request(decision));
    if (!deferred_.erase(url)) return Verdict::WebKitDefault;
    bool top = webkit_response_policy_decision_is_main_frame_main_resource(decision);
    bool allowed = delegate_.decide_navigation(url, top ? NavigationKind::Unprompted : NavigationKind::Subframe);
    return allowed ? Verdict::WebKitDefault : Verdict::Ignore;
}

// window.open() asks for a new web view directly; the rule hears of it as
// a new-window request, and no web view is ever made.
GtkWidget* WebViewPolicy::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) noexcept {
    guarded("a new-window request", [&] {
        if (!started_by_user(action)) return;
        std::string url = request_uri(webkit_navigation_action_get_request(action));
        static_cast<WebViewPolicy*>(self)->delegate_.decide_navigation(url, NavigationKind::NewWindow);
    });
    return nullptr;
}

void WebViewPolicy::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) noexcept {
    guarded("a page load", [&] { static_cast<WebViewPolicy*>(self)->load_changed(event); });
}

// A load counts from its commit: before it, the load may still be refused at
// its response, turn into a download or be cancelled by the next one, and
// WebKit may already report the next page's address.
void WebViewPolicy::load_changed(WebKitLoadEvent event) {
    const char* uri = webkit_web_view_get_uri(view_.get());
    std::string url = uri ? uri : "";
    switch (event) {
    case WEBKIT_LOAD_STARTED:
        ++*loads_;
        committed_ = false;
        failed_ = false;
        return;
    case WEBKIT_LOAD_COMMITTED:
        committed_ = true;
        delegate_.page_load(url, PageLoad::Started);
        return;
    case WEBKIT_LOAD_FINISHED:
        if (std::exchange(committed_, false) && !std::exchange(failed_, false)) {
            delegate_.page_load(url, PageLoad::Finished);
            probe_paint(url);
        }
        return;
    default:
        return;
    }
}

// The page extension answers once the page's next frame is painted, or
// after a while in a hidden window, which paints none.
void WebViewPolicy::probe_paint(const std::string& url) {
    auto* probe = new PaintProbe{delegate_alive_, loads_, *loads_, url};
    webkit_web_view_send_message_to_page(view_.get(), webkit_user_message_new(paint_probe_message, nullptr), nullptr,
                                         on_paint_probed, probe);
}

gboolean WebViewPolicy::on_load_failed(WebKitWebView*, WebKitLoadEvent, char* failing_uri, GError* error,
                                       gpointer self) noexcept {
    return guarded_or("a failed page load", FALSE, [&] {
        return static_cast<WebViewPolicy*>(self)->load_failed(failing_uri ? failing_uri : "", error);
    });
}

// A cancel (the next load took over) and a refusal (the rule said no, or the
// response became a download) are no failures. Any other failure replaces
// WebKit's own error page: the window's rule shows its own.
bool WebViewPolicy::load_failed(const std::string& url, const GError* error) {
    failed_ = true;
    if (!error) return false;
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return false;
    if (error->domain == WEBKIT_POLICY_ERROR) return false;
    if (error->domain == WEBKIT_PLUGIN_ERROR) return false;
    delegate_.page_failed(url, error->message ? error->message : "the page could not be loaded");
    return true;
}

void WebViewPolicy::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                              gpointer self) noexcept {
    // Our own termination is no failure of the page.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    guarded("an ended web process", [&] {
        auto* policy = static_cast<WebViewPolicy*>(self);
        ++*policy->loads_;
        policy->committed_ = false;
        policy->failed_ = false;
        const char* uri = webkit_web_view_get_uri(view);
        std::string why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                              ? "The page's web process used too much memory and was ended."
                              : "The page's web process crashed.";
        policy->delegate_.page_failed(uri ? uri : "", why);
    });
}

void WebViewPolicy::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self) noexcept {
    auto* policy = static_cast<WebViewPolicy*>(self);
    if (webkit_download_get_web_view(download) != policy->view_.get()) return;  // another window's
    guarded("a download start", [&] {
        std::string url = request_uri(webkit_download_get_request(download));
        policy->deferred_.erase(url);  // a download gets no response decision
        auto* watch = new DownloadWatch{policy->delegate_alive_, url};
        g_object_set_data_full(G_OBJECT(download), "velmorant-download", watch,
                               [](gpointer data) { delete static_cast<DownloadWatch*>(data); });
        g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), watch);
        g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), watch);
        g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), watch);
    });
}

}  // namespace velmorant
