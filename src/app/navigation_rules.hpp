#pragma once

#include "base/url.hpp"
#include "runtime/app.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velmorant {

// The failure page's query key for the page that "Try again" loads again.
inline constexpr std::string_view failed_page_key = "page";

// Main thread. Whether the main window may load `url`; what it may not load
// goes to the browser or the mail hand-off, is "Try again" ("/retry") or is
// dropped. Only what a user asked for (`kind` TopFrame or NewWindow) is
// handed outside the window: a frame, or a page by itself, never reaches the
// browser or the mail hand-off. "/retry" counts only as the user's act on
// the failure page that the window shows: it loads the page that could not
// be shown again while the backend runs, and otherwise restarts the backend.
bool allow_navigation(const AppHandle& app, const Url& url, NavigationKind kind);

// The runtime's navigation handler: parses the address first; what does not
// parse never loads.
bool allow_navigation_call(const AppHandle& app, const std::string& url, NavigationKind kind);

// Main thread. Only blob: downloads made by the backend's own pages, and
// asked for by the user, proceed.
bool allow_download(const AppHandle& app, const DownloadEvent& event);

// Main thread. A page that commits clears the sheet flag, and gives way to
// the failure page unless it is the program's own or the backend's; a
// finished one gets the waiting mailto: links and is logged; a painted one
// lets the work that waits for the first page go ahead.
void handle_page_load(const AppHandle& app, const std::string& url, PageLoad event);

// Main thread. A page that cannot be shown gives way to the failure page
// with the reason, whose "Try again" loads it again (or the backend's first
// page, when it was none of the backend's).
void handle_page_failure(const AppHandle& app, const std::string& url, const std::string& reason);

// Main thread. A top document that is neither the program's own page nor
// the backend's gives way to the failure page.
void refuse_foreign_top_document(const AppHandle& app, const std::string& url);

// The URL's text without its query and fragment.
std::string url_without_query(const Url& url);

// Whether `url` is a blob: URL whose inner URL has the origin of `origin`.
bool is_blob_of_origin(const Url& url, const std::optional<Url>& origin);

}  // namespace velmorant
