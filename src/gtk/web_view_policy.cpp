#include "gtk/web_view_policy.hpp"

#include "base/free_file.hpp"
#include "base/log.hpp"
#include "gtk/page_messages.hpp"
#include "gtk/webkit_compat.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace velmorant {
namespace {

// One download of our web view, from its start to its end; owned by the
// download object.
struct DownloadWatch {
    std::weak_ptr<WindowDelegate*> delegate;
    std::string url;
    bool user_asked = false;
    bool allowed = false;
    bool failed = false;
    std::filesystem::path private_folder;  // where WebKit writes it
    std::string name;

    ~DownloadWatch() {
        std::error_code ignored;
        if (!private_folder.empty()) std::filesystem::remove_all(private_folder, ignored);
    }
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

// WebKit's network process writes a download by removing the name and
// creating it anew, following any link planted there in between. So it
// writes into a new folder of ours that no one else may enter, and the
// finished file moves into the downloads folder without replacing anything.
// The folder is made in the downloads folder, so the move stays on one file
// system.
bool set_private_destination(WebKitDownload* download, DownloadWatch& watch, const char* suggested_filename) {
    auto folder = create_private_folder(download_folder(), ".velmorant-download-");
    if (!folder) {
        log("cannot save a download: {}", folder.error());
        return false;
    }
    watch.private_folder = *folder;
    watch.name = file_name_part(suggested_filename ? suggested_filename : "");
    GCharPtr uri(g_filename_to_uri((*folder / watch.name).c_str(), nullptr, nullptr));
    if (!uri) return false;
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, uri.get());
    return true;
}

// Moves the finished download out of its private folder; answers where it
// went, or nothing.
std::optional<std::string> deliver_download(const DownloadWatch& watch) {
    auto moved = move_to_free_name(watch.private_folder / watch.name, download_folder(), watch.name);
    if (!moved) {
        log("cannot save a download: {}", moved.error());
        return std::nullopt;
    }
    return moved->string();
}

// Context-menu items that would open or save something on WebKit's own
// terms, past the window's rules (where they would do nothing at all).
bool opens_or_saves(WebKitContextMenuAction action) {
    switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK: return true;
    default: return false;
    }
}

// Where the "Open Link" action keeps its link.
constexpr const char* link_key = "velmorant-link";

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
        DownloadEvent event{.kind = DownloadEvent::Kind::Requested,
                            .url = watch->url,
                            .destination = proposed_destination(suggested_filename),
                            .success = false,
                            .user_asked = watch->user_asked};
        return (*delegate)->decide_download(event);
    });
    watch->allowed = allowed && set_private_destination(download, *watch, suggested_filename);
    if (!watch->allowed) webkit_download_cancel(download);
    return TRUE;
}

void on_download_failed(WebKitDownload*, GError*, gpointer data) noexcept {
    static_cast<DownloadWatch*>(data)->failed = true;
}

// WebKit emits "finished" last, after "failed" when the download failed.
void on_download_finished(WebKitDownload*, gpointer data) noexcept {
    auto* watch = static_cast<DownloadWatch*>(data);
    if (!watch->allowed) return;  // refused: the rule has had its say
    guarded("the end of a download", [&] {
        std::optional<std::string> saved = watch->failed ? std::nullopt : deliver_download(*watch);
        auto delegate = watch->delegate.lock();
        if (!delegate) return;
        DownloadEvent event{.kind = DownloadEvent::Kind::Finished,
                            .url = watch->url,
                            .destination = saved.value_or(""),
                            .success = saved.has_value(),
                            .user_asked = watch->user_asked};
        (*delegate)->decide_download(event);
    });
}

}  // namespace

WebViewPolicy::WebViewPolicy(WebKitWebView* view, WindowDelegate& delegate)
    : view_(GObjectRef<WebKitWebView>::retain(view)),
      delegate_(delegate),
      delegate_alive_(std::make_shared<WindowDelegate*>(&delegate)),
      acts_(view) {
    connections_.connect(view, "decide-policy", on_decide_policy, this);
    connections_.connect(view, "create", on_create, this);
    connections_.connect(view, "load-changed", on_load_changed, this);
    connections_.connect(view, "load-failed", on_load_failed, this);
    connections_.connect(view, "web-process-terminated", on_web_process_terminated, this);
    connections_.connect(view, "context-menu", on_context_menu, this);
    connections_.connect(webkit_web_view_get_context(view), "download-started", on_download_started, this);
}

WebViewPolicy::~WebViewPolicy() { connections_.disconnect_all(); }

gboolean WebViewPolicy::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                         gpointer self) noexcept {
    auto* policy = static_cast<WebViewPolicy*>(self);
    Verdict verdict =
        guarded_or("a navigation decision", Verdict::Ignore, [&] { return policy->decide(decision, type); });
    switch (verdict) {
    case Verdict::Use: webkit_policy_decision_use(decision); return TRUE;
    case Verdict::Ignore: webkit_policy_decision_ignore(decision); return TRUE;
    case Verdict::WebKitDefault: break;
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
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return decide_action(url, action);
    // A new window is never opened: the rule only hears of it, when the
    // user asked for it.
    if (asked_by_user(url, action)) delegate_.decide_navigation(url, NavigationKind::NewWindow);
    return Verdict::Ignore;
}

// WebKitGTK 4.1 does not say which frame navigates: a navigation is the
// user's (TopFrame) only when a fresh act of the user shows it started it
// (see UserActs), and each act lets one navigation go.
bool WebViewPolicy::asked_by_user(const std::string& url, WebKitNavigationAction* action) {
    bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    return started_by_user(action) && acts_.take_for_navigation(url, link);
}

WebViewPolicy::Verdict WebViewPolicy::decide_action(const std::string& url, WebKitNavigationAction* action) {
    if (decided_at_response(url)) {
        deferred_.insert(url);
        return Verdict::Use;
    }
    NavigationKind kind = asked_by_user(url, action) ? NavigationKind::TopFrame : NavigationKind::Unprompted;
    return delegate_.decide_navigation(url, kind) ? Verdict::Use : Verdict::Ignore;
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
        auto* policy = static_cast<WebViewPolicy*>(self);
        std::string url = request_uri(webkit_navigation_action_get_request(action));
        if (policy->asked_by_user(url, action)) policy->delegate_.decide_navigation(url, NavigationKind::NewWindow);
    });
    return nullptr;
}

// The menu keeps what acts in the page itself (copy, paste, spelling …);
// a link gets "Open Link", which the rule decides as the user's request.
gboolean WebViewPolicy::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                                        gpointer self) noexcept {
    guarded("a context menu", [&] {
        GList* items = g_list_copy(webkit_context_menu_get_items(menu));
        for (GList* item = items; item; item = item->next) {
            auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
            if (opens_or_saves(webkit_context_menu_item_get_stock_action(entry)))
                webkit_context_menu_remove(menu, entry);
        }
        g_list_free(items);
        const char* link =
            webkit_hit_test_result_context_is_link(hit) ? webkit_hit_test_result_get_link_uri(hit) : nullptr;
        if (!link) return;
        auto action = GObjectRef<GSimpleAction>::adopt(g_simple_action_new("open-link", nullptr));
        g_object_set_data_full(G_OBJECT(action.get()), link_key, g_strdup(link), g_free);
        g_signal_connect(action.get(), "activate", G_CALLBACK(on_open_link), self);
        webkit_context_menu_prepend(
            menu, webkit_context_menu_item_new_from_gaction(G_ACTION(action.get()), "Open Link", nullptr));
    });
    return FALSE;
}

void WebViewPolicy::on_open_link(GSimpleAction* action, GVariant*, gpointer self) noexcept {
    guarded("opening a link", [&] {
        const auto* url = static_cast<const char*>(g_object_get_data(G_OBJECT(action), link_key));
        static_cast<WebViewPolicy*>(self)->open_link(url ? url : "");
    });
}

// The user chose it: a link that leaves goes to the browser or the mail
// hand-off, one that the window shows loads in it.
void WebViewPolicy::open_link(const std::string& url) {
    if (url.empty()) return;
    if (delegate_.decide_navigation(url, NavigationKind::TopFrame)) webkit_web_view_load_uri(view_.get(), url.c_str());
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
    default: return;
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
// WebKit's own error page, WebKit's own refusals (a restricted port, an
// address it cannot show) included: the window's rule shows its own.
bool WebViewPolicy::load_failed(const std::string& url, const GError* error) {
    failed_ = true;
    if (!error) return false;
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return false;
    if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
        return false;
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
        // WebKit turns a navigation into a download after it was let
        // through: the user's act is spent here instead.
        auto owned = std::make_unique<DownloadWatch>();
        DownloadWatch* watch = owned.get();
        watch->delegate = policy->delegate_alive_;
        watch->url = url;
        watch->user_asked = policy->acts_.take_any();
        g_object_set_data_full(G_OBJECT(download), "velmorant-download", owned.release(),
                               [](gpointer data) { delete static_cast<DownloadWatch*>(data); });
        g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), watch);
        g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), watch);
        g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), watch);
    });
}

}  // namespace velmorant
