/*
 * Dispatches the page's commands by name to small runners; each runner reads its arguments, does
 * the work and answers through the request's respond handle. Work that waits on the desktop, such
 * as the mail app state and the notification status, runs on a spawned thread that carries a copy
 * of that handle. Printing and cache clearing are posted to the main loop. Cache clearing is a
 * chain: first the window's caches are removed, then a reload script runs in every window.
 */
#include "app/page_commands.hpp"

#include "app/default_mail_app.hpp"
#include "app/main_window_actions.hpp"
#include "app/notification_settings.hpp"
#include "banner/notification_environment.hpp"
#include "banner/notifications.hpp"
#include "mail_menu/mail_menu.hpp"
#include "print/print.hpp"
#include "runtime/page_scripts.hpp"

#include "generated/reload_page_js.hpp"

#include <optional>
#include <string_view>

namespace velmorant {
namespace {

using nlohmann::json;

// A boolean argument; a missing or other value is answered with the
// bridge's argument error.
std::optional<bool> bool_argument(CommandRequest& request, const std::string& key) {
    // A missing key and a non-boolean value get different messages. Either way the request is
    // already rejected when nullopt comes back, so callers only return.
    auto value = request.args.find(key);
    if (value == request.args.end()) {
        request.respond.reject(argument_error(request.name, key, "missing required key"));
        return std::nullopt;
    }
    if (!value->is_boolean()) {
        request.respond.reject(argument_error(request.name, key, "expected a boolean"));
        return std::nullopt;
    }
    return value->get<bool>();
}

// Null for success, else the error's text.
void answer(const CommandRequest& request, const std::expected<void, std::string>& outcome) {
    if (outcome) {
        request.respond.resolve(nullptr);
    } else {
        request.respond.reject(outcome.error());
    }
}

// --- the commands: each takes its arguments and answers ---

void run_print_mail(const AppHandle& app, CommandRequest& request) {
    print_mail(app, request.window);
    request.respond.resolve(nullptr);
}

void run_sheet_shown(const AppHandle& app, CommandRequest& request) {
    auto shown = bool_argument(request, "shown");
    if (!shown) return;
    sheet_shown(app, request.window, *shown);
    request.respond.resolve(nullptr);
}

// Asking the desktop runs a program; the main thread does not wait for it.
void run_mail_app_state(const AppHandle& app, CommandRequest& request) {
    // The respond handle is copied into the thread, and the answer is sent from there; a state
    // that cannot be read is answered with null.
    app.spawn("mail app state", [respond = request.respond] {
        std::optional<bool> state = mail_app_state();
        respond.resolve(state ? json(*state) : json(nullptr));
    });
}

void run_clear_app_cache(const AppHandle& app, CommandRequest& request) {
    // Only a failed hand-off to the main thread becomes a rejection; the removal itself reports
    // nothing back.
    answer(request, clear_app_cache(app, request.window));
}

void run_make_mail_app_default(const AppHandle& app, CommandRequest& request) {
    answer(request, make_mail_app_default(app));
}

// The answer waits for the desktop, for minutes when the user leaves the
// permission prompt open; outside the bundle the desktop is not asked.
void answer_notification_status(const AppHandle& app, const CommandRequest& request, bool ask) {
    // The app handle is copied into the thread, because the status calls block there for up to the
    // environment's time limits.
    app.spawn("notification status", [app, ask, respond = request.respond] {
        NotificationStatus status = app.state<NotificationEnvironment>().in_app_bundle()
                                        ? notification_status(app, ask)
                                        : NotificationStatus::Unavailable;
        respond.resolve(notification_status_text(status));
    });
}

void run_ask_notifications(const AppHandle& app, CommandRequest& request) {
    answer_notification_status(app, request, true);
}

void run_notification_permission(const AppHandle& app, CommandRequest& request) {
    answer_notification_status(app, request, false);
}

void run_open_notification_settings(const AppHandle& app, CommandRequest& request) {
    open_notification_settings(app);
    request.respond.resolve(nullptr);
}

using Command = void (*)(const AppHandle&, CommandRequest&);

// The table is searched front to back by exact name, so the first entry with a matching name is
// the one that runs. mail_menu_state's runner comes from the mail menu module.
constexpr std::pair<std::string_view, Command> commands[] = {
    {"print_mail", run_print_mail},
    {"sheet_shown", run_sheet_shown},
    {"mail_app_state", run_mail_app_state},
    {"clear_app_cache", run_clear_app_cache},
    {"mail_menu_state", answer_mail_menu_state},
    {"ask_notifications", run_ask_notifications},
    {"notification_permission", run_notification_permission},
    {"make_mail_app_default", run_make_mail_app_default},
    {"open_notification_settings", run_open_notification_settings},
};

}  // namespace

// A linear scan over the nine entries; an unknown name returns false and leaves the request
// untouched.
bool handle_command(const AppHandle& app, CommandRequest& request) {
    for (const auto& [name, run] : commands) {
        if (request.name != name) continue;
        run(app, request);
        return true;
    }
    return false;
}

void print_mail(const AppHandle& app, const Window& window) {
    // A request from any other window is silently ignored, and run_print_mail still answers with
    // success.
    if (window.label() != main_window_label) return;
    // Posted, so the page has its answer before the print dialog holds the
    // loop; a loop that has ended prints nothing.
    app.post_to_main([window] { print_on_main_thread(window); });
}

void sheet_shown(const AppHandle& app, const Window& window, bool shown) {
    // Reports from other windows are ignored, so only the main window's page can set the sheet
    // flag.
    if (window.label() == main_window_label) set_sheet_open(app, shown);
}

std::expected<void, std::string> clear_app_cache(const AppHandle& app, const Window& window) {
    // post_to_main returns false once the loop has ended, and that is the only failure turned into
    // an error.
    if (!app.post_to_main([app, window] { clear_webview_caches(app, window); })) {
        return std::unexpected(std::string("the event loop is no longer running"));
    }
    return {};
}

void clear_webview_caches(const AppHandle& app, const Window& window) {
    // The reload runs as clear_caches' completion callback, so pages do not reload while their
    // caches are still being removed.
    window.clear_caches([app] { reload_all_webviews(app); });
}

void reload_all_webviews(const AppHandle& app) {
    // Every window gets the script, not only the window whose caches were cleared.
    for (const Window& window : app.windows()) window.evaluate_script(reload_page_script());
}

// Calls the bundled reload_page_js through script_call with no arguments.
std::string reload_page_script() { return script_call(reload_page_js, {}); }

}  // namespace velmorant
