#pragma once

#include "base/url.hpp"
#include "runtime/app.hpp"

#include <optional>
#include <string>

namespace velmorant {

// Main thread. Whether the main window may load `url`; what it may not load
// goes to the browser or the mail hand-off, restarts the backend ("/retry")
// or is dropped. Only what a user asked for (`kind` TopFrame or NewWindow) is
// handed outside the window: a frame, or a page by itself, never reaches the
// browser or the mail hand-off.
bool allow_navigation(const AppHandle& app, const Url& url, NavigationKind kind);

// The runtime's navigation handler: parses the address first; what does not
// parse never loads.
bool allow_navigation_call(const AppHandle& app, const std::string& url, NavigationKind kind);

// Main thread. Only blob: downloads made by the backend's own pages proceed.
bool allow_download(const AppHandle& app, const DownloadEvent& event);

// Main thread. A page that commits clears the sheet flag; a finished one
// gets the waiting mailto: links and is logged; a painted one lets the work
// that waits for the first page go ahead.
void handle_page_load(const AppHandle& app, const std::string& url, PageLoad event);

// Main thread. A page that cannot be shown gives way to the failure page
// with the reason, whose "Try again" restarts the backend.
void handle_page_failure(const AppHandle& app, const std::string& url, const std::string& reason);

// The URL's text without its query and fragment.
std::string url_without_query(const Url& url);

// Whether `url` is a blob: URL whose inner URL has the origin of `origin`.
bool is_blob_of_origin(const Url& url, const std::optional<Url>& origin);

}  // namespace velmorant
