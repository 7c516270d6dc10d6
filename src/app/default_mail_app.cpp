#include "app/default_mail_app.hpp"

#include "app/desktop_entry.hpp"
#include "base/bundle.hpp"
#include "base/child_process.hpp"
#include "base/file_text.hpp"
#include "base/line_reader.hpp"
#include "base/log.hpp"
#include "base/program_search.hpp"
#include "base/utf8.hpp"
#include "generated/app_icon_png.hpp"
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

std::string_view app_icon_png_text() {
    return {reinterpret_cast<const char*>(app_icon_png.data()), app_icon_png.size()};
}

// Writes beside the target, then renames, so no reader sees half a file.
std::expected<void, std::string> write_file_atomically(const fs::path& path, std::string_view text) {
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error) return std::unexpected(fmt::format("cannot create {}: {}", path_text(path.parent_path()), error.message()));
    fs::path temporary = path;
    temporary += fmt::format(".{}.tmp", ::getpid());
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << text;
        file.close();
        if (!file) {
            fs::remove(temporary, error);
            return std::unexpected(fmt::format("cannot write {}", path_text(temporary)));
        }
    }
    fs::rename(temporary, path, error);
    if (!error) return {};
    std::string reason = error.message();
    fs::remove(temporary, error);
    return std::unexpected(fmt::format("cannot write {}: {}", path_text(path), reason));
}

// What the entry needs of the configuration, copied for the worker.
struct MailEntry {
    std::string name;
    std::string id;  // the application's identifier: the entry's and the icon's name
};

std::string mail_entry_text(const MailEntry& entry, const fs::path& executable) {
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name={}\n"
        "Icon={}\n"
        "Exec={} %u\n"
        "Terminal=false\n"
        "Categories=Network;Email;\n"
        "MimeType={};\n",
        entry.name, entry.id, exec_argument(executable.native()), scheme_handler_type("mailto"));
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
std::optional<std::string> register_mail_entry(const MailEntry& entry, const fs::path& executable) {
    auto program = find_program("xdg-mime");
    if (!program) return std::string("xdg-mime is not installed");
    auto folder = user_applications_folder();
    auto icons = user_icon_folder();
    if (!folder || !icons) return std::string("there is no folder for the user's applications");
    auto icon = write_file_atomically(*icons / (entry.id + ".png"), app_icon_png_text());
    if (!icon) return icon.error();
    std::string id = entry.id + ".desktop";
    auto written = write_file_atomically(*folder / id, mail_entry_text(entry, executable));
    if (!written) return written.error();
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
    start_work([entry = MailEntry{config.display_name, config.identifier}, executable] {
        report_mail_app_result(register_mail_entry(entry, executable));
    });
    return {};
}

std::expected<void, std::string> make_mail_app_default(const AppHandle& app) {
    const std::string& executable = executable_path();
    if (executable.empty()) return std::unexpected(std::string(not_an_app_error));
    return make_mail_app_default(app.context().config, executable,
                                 [app](std::function<void()> work) { app.spawn("mail app registration", std::move(work)); });
}

void report_mail_app_result(const std::optional<std::string>& error) {
    if (error) log("could not become the mail app: {}", *error);
}

}  // namespace velmorant
