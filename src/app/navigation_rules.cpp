#include "app/navigation_rules.hpp"

#include "app/backend_supervisor.hpp"
#include "app/desktop_programs.hpp"
#include "app/shell.hpp"
#include "app/main_window_actions.hpp"
#include "base/form_urlencoded.hpp"
#include "base/log.hpp"
#include "mail_menu/mailto.hpp"

#include <fmt/format.h>

namespace velmorant {
namespace {

// Hands a web address to the desktop's browser.
void open_in_browser(const AppHandle& app, const Url& url) {
    log("opens {} in the browser", url_without_query(url));
    auto opener = spawn_process({.program = app.state<DesktopPrograms>().opener,
                                 .args = {std::string(url.href())},
                                 .pipe_stdin = false,
                                 .pipe_stdout = false,
                                 .pipe_stderr = false});
    if (opener) spawn_reaper(app, std::move(*opener));
}

}  // namespace

bool allow_navigation(const AppHandle& app, const Url& url, NavigationKind kind) {
    Shell& shell = app.state<Shell>();
    std::optional<Url> page = shell.page.copy();
    std::optional<Url> origin = shell.origin.copy();

    if (!page) return true;
    if (same_origin(url, *page)) {
        if (url.pathname() != "/retry") return true;
        app.spawn("backend restart", [app, page] { restart_backend(app, page); });
        return false;
    }
    if (origin && same_origin(url, *origin)) return true;
    if (url.href() == "about:srcdoc") return true;
    // What leaves the window is cancelled silently unless the user asked.
    bool asked = kind == NavigationKind::TopFrame || kind == NavigationKind::NewWindow;
    if (url.scheme() == "http" || url.scheme() == "https") {
        if (asked) open_in_browser(app, url);
        return false;
    }
    // mailto: links go to the page's mail hand-off; nothing else loads.
    if (url.scheme() == "mailto" && asked) open_mailto(app, url);
    return false;
}

bool allow_navigation_call(const AppHandle& app, const std::string& url, NavigationKind kind) {
    auto parsed = Url::parse(url);
    return parsed && allow_navigation(app, *parsed, kind);
}

bool allow_download(const AppHandle& app, const DownloadEvent& event) {
    if (event.kind == DownloadEvent::Kind::Finished) {
        // The file may not have the name the page asked for: say where it is.
        if (event.success) log("saved a download to {}", event.destination);
        return true;
    }
    std::optional<Url> origin = app.state<Shell>().origin.copy();
    auto url = Url::parse(event.url);
    return url && is_blob_of_origin(*url, origin);
}

void handle_page_load(const AppHandle& app, const std::string& url, PageLoad event) {
    if (event == PageLoad::Started) {
        set_sheet_open(app, false);
        return;
    }
    if (event == PageLoad::Painted) {
        first_page_shown(app);
        return;
    }
    flush_pending_mailto(app);
    auto parsed = Url::parse(url);
    if (!parsed) return;
    bool failed = false;
    for (const auto& [key, value] : form_urldecode(parsed->query().value_or(""))) {
        if (key == "error") {
            failed = true;
            break;
        }
    }
    log("window shows {}{}", url_without_query(*parsed), failed ? " (what went wrong)" : "");
}

void handle_page_failure(const AppHandle& app, const std::string& url, const std::string& reason) {
    // Nothing else may wait on a first page that will not come.
    first_page_shown(app);
    std::optional<Url> failed = Url::parse(url);
    std::string shown = failed ? url_without_query(*failed) : url;
    log("could not show {}: {}", shown, reason);
    // The shell's own page failing again is not shown on itself: that could
    // go round for ever.
    std::optional<Url> page = app.state<Shell>().page.copy();
    if (!page || (failed && same_origin(*failed, *page))) return;
    page->set_query(form_urlencode({{"error", fmt::format("The page {} could not be shown: {}", shown, reason)}}));
    navigate_main_window(app, std::move(*page));
}

std::string url_without_query(const Url& url) {
    Url copy = url;
    copy.clear_query();
    copy.clear_fragment();
    return std::string(copy.href());
}

bool is_blob_of_origin(const Url& url, const std::optional<Url>& origin) {
    if (url.scheme() != "blob") return false;
    auto inner = Url::parse(url.pathname());
    return inner && origin && same_origin(*inner, *origin);
}

}  // namespace velmorant
