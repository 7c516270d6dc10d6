#pragma once

#include <functional>
#include <optional>
#include <string>

namespace velmorant {

// What the desktop says about the program's notifications.
enum class NotificationAuthorization {
    NotDetermined,  // the user has not decided yet
    Denied,
    Authorized,
    Provisional,  // shown quietly until the user decides
    Ephemeral,    // for the time being only
};

// One notification to deliver now.
struct NotificationRequest {
    std::string identifier;  // comes back with a click
    std::string title;
    std::string subtitle;  // none when empty
    std::string body;
    std::string thread;  // notifications of one thread are grouped
    bool sound = true;   // the desktop's default sound
};

// The desktop's notification centre. Every completion runs once, on a thread
// of the platform's choosing, or is released without being called when the
// desktop does not answer; callers that wait for one must bound the wait.
class NotificationCenter {
public:
    virtual ~NotificationCenter() = default;

    // Any thread. Asks for permission to show alerts with a sound; `done`
    // gets whether it is granted.
    virtual void request_authorization(std::function<void(bool granted)> done) = 0;

    // Any thread. Reads the current permission.
    virtual void read_authorization(std::function<void(NotificationAuthorization)> done) = 0;

    // Any thread. Delivers `request`; `done` gets the error text when the
    // desktop refused it, or nothing.
    virtual void add(NotificationRequest request, std::function<void(std::optional<std::string> error)> done) = 0;

    // Main thread, once. `on_click` runs on the main thread with the
    // identifier of each notification the user clicks from now on.
    virtual void set_click_handler(std::function<void(const std::string& identifier)> on_click) = 0;
};

}  // namespace velmorant
