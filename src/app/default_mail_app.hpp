#pragma once

// Whether this copy is the desktop's mail application (the handler of
// mailto: links), and making it so.

#include "runtime/app.hpp"
#include "runtime/app_context.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmorant {

// The link whose handler counts as the mail application.
inline constexpr std::string_view sample_mailto_url = "mailto:someone@example.com";
static_assert(sample_mailto_url.size() == 26);

// The answers of make_mail_app_default that the page shows.
inline constexpr std::string_view not_an_app_error = "Velmorant is not running as an app here.";
inline constexpr std::string_view unreadable_place_error = "Velmorant's place cannot be read.";
// A place the desktop cannot start a program from (a "%" in its path).
inline constexpr std::string_view unrunnable_place_error =
    "Velmorant cannot be the mail app from this place: the desktop cannot start a program whose folder names hold "
    "\"%\". Move Velmorant to a folder without \"%\" in its name, open it from there and try again.";

// The bundle that holds the running executable.
std::optional<std::filesystem::path> own_bundle_path();

// The two paths as text (invalid UTF-8 replaced) are equal once trailing "/"
// are removed; case counts and links are not followed.
bool same_path_text(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether the desktop's handler of the sample link is the bundle `own`:
// none when there is no bundle or no handler, or the handler's program
// cannot be found. Runs xdg-mime and waits for it: never on the main thread.
std::optional<bool> mail_app_state(const std::optional<std::filesystem::path>& own);
// The same for the running copy.
std::optional<bool> mail_app_state();

// Asks the desktop to open mailto: links with the bundle that holds
// `executable`. Fails at once without a bundle, or with a bundle path that
// is not UTF-8 or that the desktop cannot start a program from; otherwise
// answers at once and, in the work it hands `start_work` to run off the
// caller's thread, writes the application's
// icon and an entry for it among the user's, and runs `xdg-mime default`.
// What goes wrong there is logged by report_mail_app_result. Any thread.
std::expected<void, std::string> make_mail_app_default(const AppConfig& config, const std::filesystem::path& executable,
                                                       const std::function<void(std::function<void()>)>& start_work);
// The same for the running copy, on one of the application's workers.
std::expected<void, std::string> make_mail_app_default(const AppHandle& app);

// A bundle that starts writes (or refreshes) its own entry and icons, on
// one of the application's workers, so that docks and task bars tie its
// windows to a launcher, an icon and a badge, and notifications find the
// icon. A failure is logged; outside a bundle nothing is written.
void refresh_own_desktop_entry(const AppHandle& app, bool in_bundle);

// The end of a request to become the mail application: logs a failure.
void report_mail_app_result(const std::optional<std::string>& error);

}  // namespace velmorant
