#pragma once

#include "runtime/window.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace velmorant {

class AppCore;
class AppHandle;

// Answers one bridge request exactly once. Copies share the one answer; the
// first resolve or reject wins, later ones are ignored. A request that nobody
// answered is rejected when the last copy goes.
class CommandResponder {
public:
    using Send = std::function<void(bool ok, nlohmann::json value)>;

    explicit CommandResponder(Send send);

    void resolve(nlohmann::json value) const;
    void reject(nlohmann::json error) const;
    bool answered() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// One command from a page, as the bridge hands it to the program's handler
// after the permission test passed.
struct CommandRequest {
    std::string name;
    nlohmann::json args;  // as the page sent them: an object, or any other value
    Window window;        // the window whose web view sent it
    std::string origin;   // address of the sending document (the page's top frame)
    CommandResponder respond;
};

// The program's command handler: true when it knows `request.name` and has
// answered it or will; false leaves the request to the runtime. Called on the
// main thread.
using CommandHandler = std::function<bool(const AppHandle& app, CommandRequest& request)>;

// Who may call what: the bridge asks before any handler runs.
struct CommandCaller {
    std::string window_label;
    std::string webview_label;
    std::string url;  // the sending document's address
};

class CommandAuthority {
public:
    virtual ~CommandAuthority() = default;
    // Any thread.
    virtual bool allows(const std::string& command, const CommandCaller& caller) const = 0;
};

// The runtime's page object (`window.__VELMORANT__.invoke(name, args)`),
// injected into the top frame of every window before the page's scripts.
std::string_view bridge_script();

// The bridge's error texts.
std::string not_allowed_error(const std::string& command);
// The argument error for `key` of `command` (missing or of the wrong kind).
std::string argument_error(const std::string& command, const std::string& key, const std::string& problem);

// Main thread. Tests the request against the authority, then hands it to the
// program's handler, then to the runtime's window service; answers it when
// nobody takes it.
void dispatch_page_message(AppCore& app, const Window& window, const PageMessage& message,
                           std::function<void(std::string)> reply);

}  // namespace velmorant
