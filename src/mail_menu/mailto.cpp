#include "mail_menu/mailto.hpp"

#include "mail_menu/mail_actions.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velmorant {

namespace {

// The page's event.detail is the URL's text: written as a JSON string
// literal, quotes, backslashes and control characters are escaped.
std::string mailto_script(const Url& url) {
    std::string literal = nlohmann::json(url.href()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return fmt::format("dispatchEvent(new CustomEvent('velmorant-mailto', {{ detail: {} }}))", literal);
}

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
        window->evaluate_script(mailto_script(url));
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
