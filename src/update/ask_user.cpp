#include "update/update.hpp"

#include <algorithm>
#include <future>
#include <memory>

namespace velmorant {

size_t ask_user(const AppHandle& app, std::string title, std::string message, std::vector<std::string> buttons,
                std::optional<AlertTimeout> timeout) {
    const size_t fallback = buttons.empty() ? 0 : buttons.size() - 1;
    auto answer = std::make_shared<std::promise<size_t>>();
    std::future<size_t> chosen = answer->get_future();
    AlertSpec spec{std::move(title), std::move(message), std::move(buttons),
                   timeout ? std::optional<Duration>(timeout->after) : std::nullopt};
    bool posted = app.post_to_main([app, answer, spec = std::move(spec), timeout, fallback] {
        if (!app.on_main_thread()) return answer->set_value(fallback);
        std::optional<size_t> index = app.platform().alerts().run_modal(spec);
        if (!index) return answer->set_value(timeout ? std::min(timeout->answer, fallback) : fallback);
        answer->set_value(std::min(*index, fallback));
    });
    if (!posted) return fallback;
    try {
        return chosen.get();
    } catch (const std::future_error&) {
        return fallback;  // the task was dropped unrun
    }
}

}  // namespace velmorant
