#pragma once

// The system's part in moving the application: reading a copy's version,
// copying a bundle, and the script that opens another copy once this
// process has gone. Paths always travel as separate arguments.

#include "base/child_process.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace velmorant {

// Any thread. The version in `bundle`/Contents/Info.plist, trimmed; none
// when the file or its version cannot be read.
std::optional<std::string> installed_bundle_version(const std::filesystem::path& bundle);

// Background threads. Copies the bundle `from` to `to` with everything it
// holds; on failure the copier's error output, or why it did not start.
std::expected<void, std::string> copy_bundle(const std::filesystem::path& from, const std::filesystem::path& to);

// The command that waits until process `waiting_for` has gone and then
// starts `program` (a file name) inside the bundle `bundle`.
SpawnOptions relaunch_command(pid_t waiting_for, const std::filesystem::path& bundle, const std::string& program);

// Starts `command` and lets it run on its own, its streams on the null
// device; false when it could not start.
bool start_detached(const SpawnOptions& command);

}  // namespace velmorant
