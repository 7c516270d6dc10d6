#include "app/backend_supervisor.hpp"

#include "app/backend_messages.hpp"
#include "app/shell.hpp"
#include "app/main_window_actions.hpp"
#include "base/form_urlencoded.hpp"
#include "base/line_reader.hpp"
#include "base/log.hpp"
#include "runtime/launch_arguments.hpp"
#include "runtime/resources.hpp"

#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <memory>
#include <sys/stat.h>

namespace velmorant {
namespace {

using namespace std::chrono_literals;

constexpr Duration stop_grace = 5s;
// A polite backend ends within some milliseconds, so the checks start
// often and slow down to this.
constexpr Duration stop_check_interval = 50ms;
// What is left in the standard-error pipe of an ended backend is read at
// once; what it started in its group is ended with it, so only a process
// that left the group can keep the pipe open longer.
constexpr auto errors_drain_limit = 300ms;

struct BackendCommand {
    std::filesystem::path program;
    std::filesystem::path script;
};

bool has_entry(const std::filesystem::path& path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0;
}

std::string incomplete(std::string_view what) {
    return fmt::format("This copy of Velmorant is incomplete: {} is missing.", what);
}

std::expected<std::filesystem::path, std::string> resources(const BackendLocation& location) {
    if (location.resource_folder) return *location.resource_folder;
    return resource_folder();
}

std::expected<std::filesystem::path, std::string> program(const BackendLocation& location) {
    if (location.program) return *location.program;
    const auto& executable = running_executable();
    if (!executable) return std::unexpected(executable.error());
    return std::filesystem::path(*executable).replace_filename("velmorant-backend");
}

// The script is looked for first, so a copy that lacks both reports it.
std::expected<BackendCommand, std::string> backend_command(const AppHandle& app) {
    const BackendLocation& location = app.state<BackendLocation>();
    auto folder = resources(location);
    if (!folder) return std::unexpected(folder.error());
    auto backend = program(location);
    if (!backend) return std::unexpected(backend.error());
    std::filesystem::path script = *folder / "server.mjs";
    if (!has_entry(script)) return std::unexpected(incomplete("its backend"));
    if (!has_entry(*backend)) return std::unexpected(incomplete("its Node"));
    return BackendCommand{std::move(*backend), std::move(script)};
}

// What the failure page says when a run ended on its own: the last `failed`
// text, else the last lines of standard error, else a plain word.
std::string exit_message(std::optional<std::string> last_error, const std::deque<std::string>& tail) {
    if (last_error) return std::move(*last_error);
    if (tail.empty()) return "It stopped without saying why.";
    return fmt::format("{}", fmt::join(tail, "\n"));
}

// Ends what the backend left in its process group, then reaps it. Only
// while the backend is unreaped does its group id name its group.
void end_group_and_reap(ChildProcess& child) {
    (void)child.signal_group(SIGKILL);
    (void)child.wait();
}

// Polls on the application's clock so tests can drive the grace period.
void await_end(const AppHandle& app, ChildProcess& child) {
    Clock& clock = app.clock();
    Instant deadline = clock.now() + stop_grace;
    for (Duration pause = 1ms;; pause = std::min(pause * 2, stop_check_interval)) {
        if (clock.now() >= deadline) break;
        auto ended = child.has_ended();
        if (ended && *ended) break;
        clock.sleep_for(pause);
    }
    end_group_and_reap(child);
}

// Closes the lifeline, then SIGTERM to the backend's group, then SIGKILL
// after the grace period.
void stop_current_child(const AppHandle& app) {
    Shell& shell = app.state<Shell>();
    std::optional<ChildProcess> child = shell.child.take();
    shell.lifeline.take();  // closing it asks the backend to stop
    if (!child) return;
    (void)child->signal_group(SIGTERM);
    await_end(app, *child);
}

}  // namespace

void start_backend(const AppHandle& app) {
    Shell& shell = app.state<Shell>();
    uint64_t run = shell.generation.fetch_add(1, std::memory_order_acq_rel) + 1;
    shell.origin.set(std::nullopt);
    shell.last_error.set(std::nullopt);
    shell.stderr_tail.with_lock([](std::deque<std::string>& tail) { tail.clear(); });

    auto command = backend_command(app);
    if (!command) {
        show_start_failure(app, command.error());
        return;
    }
    auto child = spawn_process({
        .program = command->program.string(),
        .args = {command->script.string()},
        .env = {{"VELMORANT_OPEN", "0"}, {"VELMORANT_LIFELINE", "1"}},
        .own_process_group = true,
    });
    if (!child) {
        show_start_failure(app, fmt::format("Velmorant's backend could not be started: {}", child.error()));
        return;
    }

    int output = child->stdout_read.release();
    int errors = child->stderr_read.release();
    int backend_end = child->end_watch.release();
    shell.lifeline.set(std::move(child->stdin_write));
    // A handle still held from before is not signalled or waited for here; its
    // backend lost its lifeline just now, and a reaper collects it.
    if (std::optional<ChildProcess> replaced = shell.child.set(std::move(*child))) spawn_reaper(app, std::move(*replaced));
    auto errors_ended = std::make_shared<std::promise<void>>();
    std::shared_future<void> errors_read = errors_ended->get_future().share();
    app.spawn("backend errors", [app, errors, errors_ended] {
        read_backend_errors(app, UniqueFd(errors));
        errors_ended->set_value();
    });
    app.spawn("backend output", [app, run, output, errors_read, backend_end] {
        read_backend_messages(app, run, UniqueFd(output), errors_read, UniqueFd(backend_end));
    });
    // A quit that came while the process was being started found no child to
    // stop; the backend must not outlive us.
    if (shell.quitting.load(std::memory_order_acquire)) stop_current_child(app);
}

void stop_backend(const AppHandle& app, bool quitting) {
    Shell& shell = app.state<Shell>();
    if (quitting) {
        log("is quitting");
        shell.quitting.store(true, std::memory_order_release);
    } else {
        shell.generation.fetch_add(1, std::memory_order_acq_rel);
    }
    stop_current_child(app);
}

void report_backend_exit(const AppHandle& app, uint64_t run, bool ready_seen, std::shared_future<void> errors_read) {
    Shell& shell = app.state<Shell>();
    if (shell.quitting.load(std::memory_order_acquire)) return;
    if (shell.generation.load(std::memory_order_acquire) != run) return;

    std::optional<ChildProcess> child = shell.child.take();
    shell.lifeline.take();
    if (child) {
        // The reader reports once the backend has ended (or its output
        // closed, where the end cannot be watched); what it started ends too,
        // and its hold on the standard error with it.
        (void)child->await_end();
        end_group_and_reap(*child);
        auto status = child->wait();
        if (status && *status == 0 && ready_seen) return;
    }
    if (errors_read.valid()) errors_read.wait_for(errors_drain_limit);
    std::string message = exit_message(shell.last_error.take(), shell.stderr_tail.copy());
    show_start_failure(app, message);
}

void show_start_failure(const AppHandle& app, const std::string& message) {
    log("could not start: {}", message);
    set_dock_badge(app, 0);
    if (std::optional<Url> page = app.state<Shell>().page.copy()) {
        page->set_query(form_urlencode({{"error", message}}));
        navigate_main_window(app, std::move(*page));
    }
    show_main_window(app);
}

void backend_start_thread(AppHandle app) { start_backend(app); }

void read_backend_errors(AppHandle app, UniqueFd errors) {
    Shell& shell = app.state<Shell>();
    for_each_utf8_line(errors.get(), [&shell](std::string& line) {
        log_line(line);
        shell.stderr_tail.with_lock([&line](std::deque<std::string>& tail) {
            if (tail.size() >= stderr_tail_lines) tail.pop_front();
            tail.push_back(std::move(line));
        });
    });
}

void restart_backend(AppHandle app, std::optional<Url> page) {
    stop_backend(app, false);
    if (page) navigate_main_window(app, std::move(*page));
    start_backend(app);
}

void reap_child(ChildProcess child) { (void)child.wait(); }

void spawn_reaper(const AppHandle& app, ChildProcess child) {
    auto owned = std::make_shared<ChildProcess>(std::move(child));
    app.spawn("reaper", [owned] { reap_child(std::move(*owned)); });
}

}  // namespace velmorant
