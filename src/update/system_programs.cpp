/*
 * Wraps the system programs and files used to move the application. It reads a bundle's version
 * from its Info.plist by a plain text search, copies a bundle with cp, and builds a shell script
 * that starts another copy once this process has exited. That script is then started detached.
 */
#include "update/system_programs.hpp"

#include "base/fd_io.hpp"
#include "base/file_text.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"

#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmorant {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view white_space = " \t\r\n\f\v";

// The text of the <string> that follows <key>`key`</key> in a property list.
std::optional<std::string> plist_string(std::string_view plist, std::string_view key) {
    std::string tag = fmt::format("<key>{}</key>", key);
    size_t at = plist.find(tag);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = plist.substr(at + tag.size());
    size_t start = rest.find_first_not_of(white_space);
    constexpr std::string_view open = "<string>", close = "</string>";
    // Only white space may lie between the key and its <string>; any other element there, such as
    // <true/>, gives none.
    if (start == std::string_view::npos || !rest.substr(start).starts_with(open)) return std::nullopt;
    rest.remove_prefix(start + open.size());
    size_t end = rest.find(close);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(rest.substr(0, end));
}

}  // namespace

std::optional<std::string> installed_bundle_version(const fs::path& bundle) {
    auto plist = read_file(bundle / "Contents" / "Info.plist");
    if (!plist) return std::nullopt;
    auto version = plist_string(*plist, "CFBundleShortVersionString");
    if (!version) return std::nullopt;
    return trimmed(lossy_utf8(*version));
}

std::expected<void, std::string> copy_bundle(const fs::path& from, const fs::path& to) {
    // -T: `to` is the copy itself, never a folder to copy into.
    auto child = spawn_process(
        {.program = "/bin/cp", .args = {"-a", "-T", "--", from.native(), to.native()}, .pipe_stdout = false});
    if (!child) return std::unexpected(child.error());
    // Closing stdin at once leaves cp with no input to wait for. stderr is read to its end before
    // the wait, so the pipe cannot fill up and block the child.
    child->stdin_write.reset();
    std::string errors = read_all(child->stderr_read.get());
    auto status = child->wait();
    if (!status) return std::unexpected(status.error());
    if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return {};
    // A non-zero exit or an end by signal returns cp's error text, which may be empty.
    return std::unexpected(trimmed(lossy_utf8(errors)));
}

SpawnOptions relaunch_command(pid_t waiting_for, const fs::path& bundle, const std::string& program) {
    // The pid is the only value formatted into the script. The bundle and program arrive as $1 and
    // $2, with "sh" as $0, so paths need no quoting.
    std::string script = fmt::format(
        "exec </dev/null >/dev/null 2>&1; while kill -0 {} 2>/dev/null; do sleep 0.2; done; "
        "exec \"$1/Contents/MacOS/$2\"",
        waiting_for);
    return {.program = "/bin/sh", .args = {"-c", std::move(script), "sh", bundle.native(), program}};
}

bool start_detached(const SpawnOptions& command) {
    SpawnOptions detached = command;
    detached.pipe_stdin = detached.pipe_stdout = detached.pipe_stderr = false;
    // The script outlives this process, so nobody here waits for it.
    return spawn_process(detached).has_value();
}

}  // namespace velmorant
