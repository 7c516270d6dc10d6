#include "mail_menu/mailto.hpp"

#include "mail_menu/mail_actions.hpp"

#include "runtime/page_scripts.hpp"

namespace velmorant {

namespace {

void keep_waiting(const AppHandle& app, std::string link) {
    PendingMailto* waiting = app.try_state<PendingMailto>();
    if (!waiting) return;
    waiting->links.with_lock([&link](std::deque<std::string>& pending) {
        if (pending.size() >= pending_mailto_limit) pending.pop_front();
        pending.push_back(std::move(link));
    });
}

}  // namespace

void open_mailto(const AppHandle& app, const Url& url) {
    // As for "New Message": the window comes forward, and no focus is needed.
    if (std::optional<Window> window = ready_main_window(app, "new")) {
        // The page's event.detail is the URL's text.
        window->evaluate_script(page_event_script("velmorant-mailto", url.href()));
        return;
    }
    keep_waiting(app, std::string(url.href()));
}

void flush_pending_mailto(const AppHandle& app) {
    // Taken out whole, so open_mailto can queue again what still must wait.
    PendingMailto* pending = app.try_state<PendingMailto>();
    if (!pending) return;
    std::deque<std::string> waiting = pending->links.take();
    for (const std::string& link : waiting) {
        if (std::optional<Url> url = Url::parse(link)) open_mailto(app, *url);
    }
}

}  // namespace velmorant
