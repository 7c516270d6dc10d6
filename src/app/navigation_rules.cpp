#include "app/navigation_rules.hpp"

#include "app/backend_supervisor.hpp"
#include "app/desktop_programs.hpp"
#include "app/main_window_actions.hpp"
#include "app/shell.hpp"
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

// The value of `key` in the URL's query, if it is there.
std::optional<std::string> query_value(const Url& url, std::string_view key) {
    for (auto& [name, value] : form_urldecode(url.query().value_or(""))) {
        if (name == key) return std::move(value);
    }
    return std::nullopt;
}

// The failure page the main window shows now, if it shows one: the start
// page with an `error`.
std::optional<Url> shown_failure_page(const AppHandle& app, const Url& page) {
    std::optional<Window> window = app.window(main_window_label);
    std::optional<std::string> shown = window ? window->url() : std::nullopt;
    std::optional<Url> current = shown ? Url::parse(*shown) : std::nullopt;
    if (!current || !same_origin(*current, page) || current->pathname() != page.pathname()) return std::nullopt;
    if (!query_value(*current, "error")) return std::nullopt;
    return current;
}

// "Try again" on the failure page, as the user's own act there and nowhere
// else: a page that could not be shown is loaded again while the backend
// runs; otherwise the backend restarts.
void try_again(const AppHandle& app, NavigationKind kind, const Url& page) {
    std::optional<Url> failure = kind == NavigationKind::TopFrame ? shown_failure_page(app, page) : std::nullopt;
    if (!failure) return;
    std::optional<Url> origin = app.state<Shell>().origin.copy();
    std::optional<std::string> shown = query_value(*failure, failed_page_key);
    std::optional<Url> again = shown ? Url::parse(*shown) : std::nullopt;
    if (origin && again && same_origin(*again, *origin)) {
        navigate_main_window(app, std::move(*again));
        return;
    }
    app.spawn("backend restart", [app, page] { restart_backend(app, page); });
}

// What may be the top document: the program's own pages and the backend's.
bool may_be_shown(const Url& url, const Url& page, const std::optional<Url>& origin) {
    return same_origin(url, page) || (origin && same_origin(url, *origin));
}

}  // namespace

bool allow_navigation(const AppHandle& app, const Url& url, NavigationKind kind) {
    Shell& shell = app.state<Shell>();
    std::optional<Url> page = shell.page.copy();
    std::optional<Url> origin = shell.origin.copy();

    if (!page) return true;
    if (same_origin(url, *page)) {
        if (url.pathname() != "/retry") return true;
        try_again(app, kind, *page);
        return false;
    }
    if (origin && same_origin(url, *origin)) return true;
    // A frame's document; one that becomes the top document is caught when
    // it commits.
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
    if (!event.user_asked) {
        log("refuses a download the user did not ask for");
        return false;
    }
    std::optional<Url> origin = app.state<Shell>().origin.copy();
    auto url = Url::parse(event.url);
    return url && is_blob_of_origin(*url, origin);
}

void handle_page_load(const AppHandle& app, const std::string& url, PageLoad event) {
    if (event == PageLoad::Started) {
        set_sheet_open(app, false);
        refuse_foreign_top_document(app, url);
        return;
    }
    if (event == PageLoad::Painted) {
        first_page_shown(app);
        return;
    }
    flush_pending_mailto(app);
    auto parsed = Url::parse(url);
    if (!parsed) return;
    bool failed = query_value(*parsed, "error").has_value();
    log("window shows {}{}", url_without_query(*parsed), failed ? " (what went wrong)" : "");
}

void refuse_foreign_top_document(const AppHandle& app, const std::string& url) {
    Shell& shell = app.state<Shell>();
    std::optional<Url> page = shell.page.copy();
    if (!page) return;
    std::optional<Url> shown = Url::parse(url);
    if (shown && may_be_shown(*shown, *page, shell.origin.copy())) return;
    handle_page_failure(app, url, "It is not a page of Velmorant or of its backend.");
}

void handle_page_failure(const AppHandle& app, const std::string& url, const std::string& reason) {
    // Nothing else may wait on a first page that will not come.
    first_page_shown(app);
    std::optional<Url> failed = Url::parse(url);
    std::string shown = failed ? url_without_query(*failed) : url;
    log("could not show {}: {}", shown, reason);
    // The shell's own page failing again is not shown on itself: that could
    // go round for ever.
    Shell& shell = app.state<Shell>();
    std::optional<Url> page = shell.page.copy();
    if (!page || (failed && same_origin(*failed, *page))) return;
    // "Try again" loads the page again, or the backend's first page when
    // what failed was no page of the backend.
    std::optional<Url> origin = shell.origin.copy();
    std::optional<Url> again = failed && origin && same_origin(*failed, *origin) ? failed : origin;
    FormPairs query{{"error", fmt::format("The page {} could not be shown: {}", shown, reason)}};
    if (again) query.emplace_back(std::string(failed_page_key), std::string(again->href()));
    page->set_query(form_urlencode(query));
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
