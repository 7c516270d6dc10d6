#pragma once

#include "base/locked.hpp"
#include "base/url.hpp"
#include "runtime/app.hpp"

#include <cstddef>
#include <deque>
#include <string>

namespace velmorant {

// The mailto: links that wait for a page of the backend, oldest first, as
// serialized URLs; lost when the process ends. A managed record: without it
// registered, a link that cannot go at once is dropped.
struct PendingMailto {
    Locked<std::deque<std::string>> links;
};

// How many links wait at most; the next one pushes out the oldest.
inline constexpr size_t pending_mailto_limit = 5;

// Main thread. Brings the main window forward and hands `url` to its page as
// the event "velmorant-mailto" when the page is the backend's; otherwise the
// link waits. Callers pass only mailto: URLs.
void open_mailto(const AppHandle& app, const Url& url);

// Main thread, when a page of the main window has finished loading. Hands
// every waiting link over again, oldest first; those that still cannot go
// wait again in their order.
void flush_pending_mailto(const AppHandle& app);

}  // namespace velmorant
