/*
 * Carries commands from a page's script to the program and sends each answer back as JSON text.
 * dispatch_page_message parses the message and asks the context's CommandAuthority before reading
 * anything but the name. It then offers the request to the program's handler, then to the window
 * commands. make_responder gives each request a CommandResponder whose shared State lets only one
 * answer out, posting the reply to the main thread when another thread answers.
 */
#include "runtime/command_bridge.hpp"

#include "runtime/app_core.hpp"
#include "runtime/window_commands.hpp"

#include "generated/bridge_script_js.hpp"

#include <fmt/format.h>

namespace velmorant {

// --- CommandResponder ---

struct CommandResponder::State {
    Send send;
    std::atomic<bool> answered{false};

    ~State() {
        // The last copy is going unanswered, so the page gets a rejection instead of waiting
        // forever.
        if (!answered.exchange(true)) send(false, "the command was dropped without an answer");
    }
};

CommandResponder::CommandResponder(Send send) : state_(std::make_shared<State>()) { state_->send = std::move(send); }

void CommandResponder::resolve(nlohmann::json value) const {
    // exchange makes the first answer win even when threads race.
    if (!state_->answered.exchange(true)) state_->send(true, std::move(value));
}

void CommandResponder::reject(nlohmann::json error) const {
    if (!state_->answered.exchange(true)) state_->send(false, std::move(error));
}

bool CommandResponder::answered() const { return state_->answered.load(); }

// --- texts ---

std::string not_allowed_error(const std::string& command) {
    return fmt::format("Command {} not allowed by ACL", command);
}

std::string argument_error(const std::string& command, const std::string& key, const std::string& problem) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, problem);
}

std::string_view bridge_script() { return bridge_script_js; }

// --- dispatch ---

namespace {

// Sends the answer on the main thread, where the web view lives.
CommandResponder make_responder(AppCore& app, std::function<void(std::string)> reply) {
    auto shared_reply = std::make_shared<std::function<void(std::string)>>(std::move(reply));
    // Weak, so a pending responder does not keep the application alive; once the application is
    // gone, the answer is dropped.
    std::weak_ptr<AppCore> weak = app.weak_from_this();
    return CommandResponder([weak, shared_reply](bool ok, nlohmann::json value) {
        // Resolving with 5 gives {"ok":true,"value":5}; a rejection puts its value under "error".
        std::string text = nlohmann::json{{"ok", ok}, {ok ? "value" : "error", std::move(value)}}.dump();
        auto core = weak.lock();
        if (!core) return;
        if (std::this_thread::get_id() == core->main_thread) {
            (*shared_reply)(std::move(text));
            return;
        }
        core->post([shared_reply, text = std::move(text)] { (*shared_reply)(text); });
    });
}

}  // namespace

void dispatch_page_message(AppCore& app, const Window& window, const PageMessage& message,
                           std::function<void(std::string)> reply) {
    CommandResponder responder = make_responder(app, std::move(reply));
    // Bad JSON yields a discarded value rather than an exception; it is not an object, so it is
    // rejected below.
    nlohmann::json body = nlohmann::json::parse(message.body, nullptr, false);
    if (!body.is_object() || !body.contains("cmd") || !body["cmd"].is_string()) {
        responder.reject("invalid command request");
        return;
    }
    std::string name = body["cmd"];

    // Admission comes before anything else is read, so that a page the
    // tables refuse learns nothing about what a command expects.
    CommandCaller caller{window.label(), window.label(), message.origin};
    const auto& authority = app.context->authority;
    // Subframes, and an application with no authority, are refused exactly like a denied command.
    if (!message.from_top_frame || !authority || !authority->allows(name, caller)) {
        responder.reject(not_allowed_error(name));
        return;
    }

    // Missing args become an empty object; args that are present are passed on as sent.
    nlohmann::json args = body.value("args", nlohmann::json::object());
    CommandRequest request{std::move(name), std::move(args), window, message.origin, responder};
    if (app.command_handler && app.command_handler(app.handle(), request)) return;
    if (handle_window_command(request)) return;
    responder.reject(fmt::format("Command {} not found", request.name));
}

}  // namespace velmorant
