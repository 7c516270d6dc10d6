/*
 * Finds and starts a desktop's notification settings program. The table lists candidate programs
 * by desktop, runs_on_desktop reads the running desktop's names from XDG_CURRENT_DESKTOP, and
 * notification_settings_command returns the first candidate that is installed. The chosen program
 * is started and handed to spawn_reaper; the caller gets no result.
 */
#include "app/notification_settings.hpp"

#include "app/backend_supervisor.hpp"
#include "base/child_process.hpp"
#include "base/program_search.hpp"

#include <cstdlib>
#include <optional>
#include <string_view>

namespace velmorant {
namespace {

// The desktops' notification settings programs.
struct SettingsProgram {
    std::string_view desktop;
    std::string_view program;
    std::string_view argument;
};

// Order matters: in each pass the first installed entry wins, so kcmshell6 is tried before
// kcmshell5. An empty argument means no argument is passed.
constexpr SettingsProgram notification_settings_programs[] = {
    {"GNOME", "gnome-control-center", "notifications"},
    {"KDE", "kcmshell6", "kcm_notifications"},
    {"KDE", "kcmshell5", "kcm_notifications"},
    {"XFCE", "xfce4-notifyd-config", ""},
};

bool runs_on_desktop(std::string_view desktop) {
    const char* variable = std::getenv("XDG_CURRENT_DESKTOP");
    std::string_view current = variable ? variable : "";
    // The variable is a colon-separated list, and each name is compared whole: "ubuntu:GNOME"
    // matches GNOME on its second name, but "GNOME-Classic" does not match.
    while (!current.empty()) {
        size_t end = current.find(':');
        if (current.substr(0, end) == desktop) return true;
        current.remove_prefix(end == std::string_view::npos ? current.size() : end + 1);
    }
    return false;
}

std::optional<SpawnOptions> notification_settings_command() {
    // The first pass takes only the running desktop's entries and the second takes the rest, so
    // another desktop's program still serves when none of the running desktop's is installed.
    for (bool of_this_desktop : {true, false}) {
        for (const SettingsProgram& entry : notification_settings_programs) {
            if (runs_on_desktop(entry.desktop) != of_this_desktop) continue;
            auto program = find_program(entry.program);
            if (!program) continue;
            SpawnOptions options{
                .program = program->native(), .pipe_stdin = false, .pipe_stdout = false, .pipe_stderr = false};
            if (!entry.argument.empty()) options.args.emplace_back(entry.argument);
            return options;
        }
    }
    return std::nullopt;
}

}  // namespace

void open_notification_settings(const AppHandle& app) {
    auto command = notification_settings_command();
    if (!command) return;
    auto child = spawn_process(*command);
    if (child) spawn_reaper(app, std::move(*child));
}

}  // namespace velmorant
