#include "app/default_mail_app.hpp"

#include "app/desktop_entry.hpp"
#include "base/bundle.hpp"
#include "base/child_process.hpp"
#include "base/file_text.hpp"
#include "base/line_reader.hpp"
#include "base/log.hpp"
#include "base/program_search.hpp"
#include "base/utf8.hpp"
#include "runtime/launch_arguments.hpp"

#include <fmt/format.h>

#include <fstream>
#include <memory>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace velmorant {
namespace {

namespace fs = std::filesystem;

// The MIME type under which the desktop files the handler of a URL scheme.
std::string scheme_handler_type(std::string_view scheme) { return "x-scheme-handler/" + std::string(scheme); }

std::string_view scheme_of(std::string_view url) { return url.substr(0, url.find(':')); }

std::string path_text(const fs::path& path) { return lossy_utf8(path.native()); }

std::vector<std::string> lines_of(int fd) {
    std::vector<std::string> lines;
    LineReader reader(fd);
    for (auto line = reader.next(); line && *line; line = reader.next()) lines.push_back(std::move(**line));
    return lines;
}

std::string first_text_line(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        size_t start = line.find_first_not_of(" \t");
        if (start != std::string::npos) return line.substr(start, line.find_last_not_of(" \t") - start + 1);
    }
    return {};
}

bool succeeded(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

std::string status_text(int status) {
    if (WIFSIGNALED(status)) return fmt::format("was killed by signal {}", WTERMSIG(status));
    return fmt::format("ended with status {}", WEXITSTATUS(status));
}

// Starts xdg-mime with `args`; its standard input is empty, its standard
// error is ours to read, and so is its output when `read_output`.
std::expected<ChildProcess, std::string> start_xdg_mime(std::vector<std::string> args, bool read_output) {
    auto program = find_program("xdg-mime");
    if (!program) return std::unexpected(std::string("xdg-mime is not installed"));
    auto child = spawn_process({.program = program->native(), .args = std::move(args), .pipe_stdout = read_output});
    if (!child) return std::unexpected(fmt::format("xdg-mime could not start: {}", child.error()));
    child->stdin_write.reset();
    return child;
}

// The desktop file ID of the default handler of `mime_type`.
std::optional<std::string> default_handler_id(const std::string& mime_type) {
    auto child = start_xdg_mime({"query", "default", mime_type}, true);
    if (!child) return std::nullopt;
    // Both pipes are drained at once, so a full one never blocks the other.
    std::thread drain([&child] { lines_of(child->stderr_read.get()); });
    std::string id = first_text_line(lines_of(child->stdout_read.get()));
    drain.join();
    auto status = child->wait();
    if (!status || !succeeded(*status) || id.empty()) return std::nullopt;
    return id;
}

// How `xdg-mime default` ended: none when it did its work.
std::optional<std::string> outcome_of(ChildProcess& request) {
    std::string complaint = first_text_line(lines_of(request.stderr_read.get()));
    auto status = request.wait();
    if (!status) return fmt::format("xdg-mime could not be waited for: {}", status.error());
    if (succeeded(*status)) return std::nullopt;
    std::string error = fmt::format("xdg-mime {}", status_text(*status));
    if (!complaint.empty()) error += ": " + complaint;
    return error;
}

// Everything after the checks: the icon and the entry where the desktop
// looks for them, then the desktop's own tool, waited for. Nothing is
// written when that tool is missing.
std::optional<std::string> register_mail_entry(const OwnEntry& entry, const fs::path& executable) {
    auto program = find_program("xdg-mime");
    if (!program) return std::string("xdg-mime is not installed");
    if (auto failed = write_own_desktop_entry(entry, executable)) return failed;
    std::string id = entry.id + ".desktop";
    auto child = start_xdg_mime({"default", id, scheme_handler_type("mailto")}, false);
    if (!child) return child.error();
    return outcome_of(*child);
}

}  // namespace

std::optional<fs::path> own_bundle_path() {
    const std::string& executable = executable_path();
    if (executable.empty()) return std::nullopt;
    return bundle_of(executable);
}

bool same_path_text(const fs::path& a, const fs::path& b) {
    auto trimmed = [](const fs::path& path) {
        std::string text = path_text(path);
        text.erase(text.find_last_not_of('/') + 1);
        return text;
    };
    return trimmed(a) == trimmed(b);
}

std::optional<bool> mail_app_state(const std::optional<fs::path>& own) {
    if (!own) return std::nullopt;
    auto id = default_handler_id(scheme_handler_type(scheme_of(sample_mailto_url)));
    if (!id) return std::nullopt;
    auto entry = find_desktop_entry(*id);
    if (!entry) return std::nullopt;
    auto text = read_file(*entry);
    if (!text) return std::nullopt;
    auto program = exec_program(*text);
    if (!program) return std::nullopt;
    program = linked_program(*program);
    // A handler outside any bundle is compared as itself, so it is another app.
    return same_path_text(bundle_of(*program).value_or(*program), *own);
}

std::optional<bool> mail_app_state() { return mail_app_state(own_bundle_path()); }

std::expected<void, std::string> make_mail_app_default(const AppConfig& config, const fs::path& executable,
                                                       const std::function<void(std::function<void()>)>& start_work) {
    if (!bundle_of(executable)) return std::unexpected(std::string(not_an_app_error));
    // The entry names the program by its path, which must be text; the
    // bundle's path is part of it.
    if (!is_valid_utf8(executable.native())) return std::unexpected(std::string(unreadable_place_error));
    // The desktop refuses to start a program whose path holds a "%".
    if (executable.native().find('%') != std::string::npos) return std::unexpected(std::string(unrunnable_place_error));
    // Files and a program: never on the caller's (the main) thread.
    start_work([entry = OwnEntry{config.display_name, config.identifier}, executable] {
        report_mail_app_result(register_mail_entry(entry, executable));
    });
    return {};
}

std::expected<void, std::string> make_mail_app_default(const AppHandle& app) {
    const std::string& executable = executable_path();
    if (executable.empty()) return std::unexpected(std::string(not_an_app_error));
    return make_mail_app_default(app.context().config, executable, [app](std::function<void()> work) {
        app.spawn("mail app registration", std::move(work));
    });
}

void refresh_own_desktop_entry(const AppHandle& app, bool in_bundle) {
    const std::string& executable = executable_path();
    if (!in_bundle || executable.empty()) return;
    const AppConfig& config = app.context().config;
    app.spawn("desktop entry", [entry = OwnEntry{config.display_name, config.identifier}, executable] {
        if (auto failed = write_own_desktop_entry(entry, executable))
            log("could not write its desktop entry: {}", *failed);
    });
}

void report_mail_app_result(const std::optional<std::string>& error) {
    if (error) log("could not become the mail app: {}", *error);
}

}  // namespace velmorant
