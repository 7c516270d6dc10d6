#pragma once

#include "runtime/app.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace velmorant {

// The program's spine: builds the application on `platform`, runs the event
// loop on the calling (main) thread and answers the exit status.
int run_app(Platform& platform);

// Main thread, once, when the event loop is ready: the main window, its
// menus and the backend's start; the rest follows the first page.
std::expected<void, std::string> setup_app(const AppHandle& app);

// Main thread, once the main window's first page shows: the status item, the
// notification delegate and the update schedule. An error stops the process
// as a failed setup does.
std::expected<void, std::string> finish_setup_app(const AppHandle& app);

// Main thread.
void handle_run_event(const AppHandle& app, const RunEvent& event);

// The single-instance service's thread: a second launch happened.
void on_second_instance(const AppHandle& app, const std::vector<std::string>& args, const std::string& cwd);

// Whether the running executable lies in <name>.app/Contents/MacOS. Any thread.
bool in_app_bundle();
bool in_app_bundle(const std::filesystem::path& executable);

}  // namespace velmorant
