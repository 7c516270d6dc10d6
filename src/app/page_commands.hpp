#pragma once

// The page's own commands. A request reaches them only after the bridge's
// permission test has admitted it.

#include "runtime/app.hpp"

#include <expected>
#include <string>

namespace velmorant {

// The program's command handler. True when `request.name` is one of the
// commands below, compared whole and case-sensitively; the request is then
// answered, at once or by a thread the command starts. False leaves the
// request unanswered for the runtime. Main thread.
bool handle_command(const AppHandle& app, CommandRequest& request);

// The bodies that live here. Main thread, like the handler.

// Prints the page of the window "main"; any other window prints nothing.
void print_mail(const AppHandle& app, const Window& window);
// Records whether the page of the window "main" has a sheet open.
void sheet_shown(const AppHandle& app, const Window& window, bool shown);
// Removes `window`'s web caches, then reloads every page; fails only when
// the work cannot be handed to the main thread.
std::expected<void, std::string> clear_app_cache(const AppHandle& app, const Window& window);
// The removal itself; the pages reload once it has finished.
void clear_webview_caches(const AppHandle& app, const Window& window);
// Reloads the page of every window.
void reload_all_webviews(const AppHandle& app);
// The script that reloads a page (reload_page.js).
std::string reload_page_script();

}  // namespace velmorant
