#include "update/update.hpp"

#include <algorithm>
#include <future>
#include <memory>

namespace velmorant {
namespace {

// The index an ended alert stands for: the chosen button, the time-out's
// answer when it ran out, and the last button (the cautious one) otherwise.
size_t index_of(const AlertAnswer& answer, const std::optional<AlertTimeout>& timeout, size_t fallback) {
    switch (answer.kind) {
    case AlertAnswer::Kind::Chosen: return std::min(answer.button, fallback);
    case AlertAnswer::Kind::TimedOut:
        if (timeout) return std::min(timeout->answer, fallback);
        return fallback;
    case AlertAnswer::Kind::Closed: break;
    }
    return fallback;
}

}  // namespace

size_t ask_user(const AppHandle& app, std::string title, std::string message, std::vector<std::string> buttons,
                std::optional<AlertTimeout> timeout) {
    const size_t fallback = buttons.empty() ? 0 : buttons.size() - 1;
    auto answer = std::make_shared<std::promise<size_t>>();
    std::future<size_t> chosen = answer->get_future();
    AlertSpec spec{std::move(title), std::move(message), std::move(buttons),
                   timeout ? std::optional<Duration>(timeout->after) : std::nullopt};
    // The alert answers through its callback; a quit closes it, and it then
    // answers "closed", so this thread is never left waiting.
    bool posted = app.post_to_main([app, answer, spec = std::move(spec), timeout, fallback] {
        if (!app.on_main_thread()) return answer->set_value(fallback);
        app.show_alert(spec, [answer, timeout, fallback](AlertAnswer shown) {
            answer->set_value(index_of(shown, timeout, fallback));
        });
    });
    if (!posted) return fallback;
    try {
        return chosen.get();
    } catch (const std::future_error&) {
        return fallback;  // the task was dropped unrun
    }
}

}  // namespace velmorant
