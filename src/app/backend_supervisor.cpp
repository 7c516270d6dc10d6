#include "app/backend_supervisor.hpp"

#include "app/backend_messages.hpp"
#include "app/main_window_actions.hpp"
#include "app/shell.hpp"
#include "base/form_urlencoded.hpp"
#include "base/hurry_signal.hpp"
#include "base/line_reader.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "runtime/launch_arguments.hpp"
#include "runtime/resources.hpp"

#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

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
// How long the end of a run may take to end the processes it left, once the
// backend has been killed: they are killed too, and only reaping is left.
constexpr auto leftovers_limit = 2s;
// How much of a failure text the failure page shows: its end, since the
// last words say most.
constexpr size_t failure_text_limit = 4096;
// What every process of a run has in its environment from the backend on.
constexpr std::string_view run_marker = "VELMORANT_LIFELINE=1";

struct BackendCommand {
    std::filesystem::path program;
    std::filesystem::path script;
};

bool has_entry(const std::filesystem::path& path) {
    struct stat info {};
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

// Marks the start of `pid`'s group's life: a quit waits for its end.
void add_live_group(Shell& shell, pid_t group) {
    std::lock_guard lock(shell.live.mutex);
    shell.live.groups.push_back(group);
}

std::vector<pid_t> live_groups(Shell& shell) {
    std::lock_guard lock(shell.live.mutex);
    return shell.live.groups;
}

void remove_live_group(Shell& shell, pid_t group) {
    {
        std::lock_guard lock(shell.live.mutex);
        std::erase(shell.live.groups, group);
    }
    shell.live.ended.notify_all();
}

// Kills and reaps what the run left among our children: the rest of its
// group (adopted once its parent died), and its descendants that left the
// group (marked by the run's environment) with theirs, until none is left.
// Other runs' groups are spared.
void end_leftovers(Shell& shell, pid_t group) {
    std::vector<pid_t> spared = live_groups(shell);
    std::erase(spared, group);
    auto deadline = std::chrono::steady_clock::now() + leftovers_limit;
    while (std::chrono::steady_clock::now() < deadline) {
        ::kill(-group, SIGKILL);
        siginfo_t info{};
        while (::waitid(P_PGID, static_cast<id_t>(group), &info, WEXITED | WNOHANG) == 0 && info.si_pid != 0) {
            info = {};
        }
        std::vector<pid_t> strays = children_started_with(run_marker, spared);
        for (pid_t stray : strays) {
            ::kill(stray, SIGKILL);
            while (::waitpid(stray, nullptr, 0) < 0 && errno == EINTR) {}
        }
        if (strays.empty() && ::kill(-group, 0) != 0 && errno == ESRCH) return;
        std::this_thread::sleep_for(1ms);
    }
}

// Ends what the backend left in its process group, reaps it, and ends the
// rest of the run. Only while the backend is unreaped does its group id
// surely name its group.
void end_group_and_reap(Shell& shell, ChildProcess& child) {
    (void)child.signal_group(SIGKILL);
    (void)child.wait();
    end_leftovers(shell, child.pid);
    remove_live_group(shell, child.pid);
}

// Polls on the application's clock so tests can drive the grace period. A
// hurried quit ends the wait at once.
void await_end(const AppHandle& app, ChildProcess& child) {
    Clock& clock = app.clock();
    Instant deadline = clock.now() + stop_grace;
    for (Duration pause = 1ms;; pause = std::min(pause * 2, stop_check_interval)) {
        if (clock.now() >= deadline || hurried()) break;
        auto ended = child.has_ended();
        if (ended && *ended) break;
        clock.sleep_for(pause);
    }
    end_group_and_reap(app.state<Shell>(), child);
}

// Closes the lifeline, then SIGTERM to the backend's group, then SIGKILL
// after the grace period.
void stop_child(const AppHandle& app, std::optional<ChildProcess> child, UniqueFd lifeline) {
    lifeline.reset();  // closing it asks the backend to stop
    if (!child) return;
    (void)child->signal_group(SIGTERM);
    await_end(app, *child);
}

// Takes the current run's backend and its lifeline out of the shell; the
// caller has advanced `generation` or set `quitting` under the same lock.
std::pair<std::optional<ChildProcess>, UniqueFd> take_current(Shell& shell) {
    return {shell.child.take(), shell.lifeline.take()};
}

// The quit waits until every run has ended to its last process; a second
// quit signal kills them all and the owners reap them.
void await_every_run(Shell& shell) {
    std::unique_lock lock(shell.live.mutex);
    while (!shell.live.groups.empty()) {
        // Under the lock, so no group is signalled once its owner has
        // declared it ended.
        if (hurried()) {
            for (pid_t group : shell.live.groups) ::kill(-group, SIGKILL);
        }
        shell.live.ended.wait_for(lock, stop_check_interval);
    }
}

// The run's pipe ends and end watch, for its readers.
struct RunEnds {
    UniqueFd output;
    UniqueFd errors;
    UniqueFd backend_end;
};

void start_threads(const AppHandle& app, uint64_t run, RunEnds ends) {
    int output = ends.output.release();
    int errors = ends.errors.release();
    int backend_end = ends.backend_end.release();
    // The error reader watches the end too, so a process that inherited the
    // pipe cannot hold it past the run.
    int errors_end = backend_end >= 0 ? ::fcntl(backend_end, F_DUPFD_CLOEXEC, 0) : -1;
    auto errors_ended = std::make_shared<std::promise<void>>();
    std::shared_future<void> errors_read = errors_ended->get_future().share();
    app.spawn("backend errors", [app, errors, errors_end, errors_ended] {
        read_backend_errors(app, UniqueFd(errors), UniqueFd(errors_end));
        errors_ended->set_value();
    });
    app.spawn("backend output", [app, run, output, errors_read, backend_end] {
        read_backend_messages(app, run, UniqueFd(output), errors_read, UniqueFd(backend_end));
    });
}

// Keeps the end of `text` when it is too long to read, saying so.
std::string readable(std::string text) {
    if (text.size() <= failure_text_limit) return text;
    size_t cut = text.size() - failure_text_limit;
    while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;  // whole characters
    return fmt::format("(The first {} bytes of this text are cut.)\n{}", cut, std::string_view(text).substr(cut));
}

}  // namespace

void start_backend(const AppHandle& app) {
    Shell& shell = app.state<Shell>();
    adopt_orphaned_descendants();
    std::optional<ChildProcess> replaced;
    RunEnds ends;
    std::expected<ChildProcess*, std::string> started = std::unexpected(std::string());
    uint64_t run = 0;
    {
        std::lock_guard lifecycle(shell.lifecycle);
        if (shell.quitting.load(std::memory_order_acquire)) return;  // the backend must not outlive us
        run = shell.generation.fetch_add(1, std::memory_order_acq_rel) + 1;
        shell.origin.set(std::nullopt);
        shell.last_error.set(std::nullopt);
        shell.stderr_tail.with_lock([](std::deque<std::string>& tail) { tail.clear(); });
        auto command = backend_command(app);
        if (!command) {
            started = std::unexpected(command.error());
        } else if (auto child = spawn_process({
                       .program = command->program.string(),
                       .args = {command->script.string()},
                       .env = {{"VELMORANT_OPEN", "0"}, {"VELMORANT_LIFELINE", "1"}},
                       .own_process_group = true,
                       .end_with_us = true,
                   });
                   !child) {
            started = std::unexpected(fmt::format("Velmorant's backend could not be started: {}", child.error()));
        } else {
            add_live_group(shell, child->pid);
            ends = {std::move(child->stdout_read), std::move(child->stderr_read), std::move(child->end_watch)};
            UniqueFd lifeline = std::move(child->stdin_write);
            shell.lifeline.set(std::move(lifeline));
            // A handle still held from before (a start without a stop) is
            // stopped below, not left running.
            replaced = shell.child.set(std::move(*child));
            started = nullptr;
        }
    }
    if (!started) {
        show_start_failure(app, started.error());
        return;
    }
    if (replaced) {
        auto owned = std::make_shared<ChildProcess>(std::move(*replaced));
        app.spawn("backend stop", [app, owned] { stop_child(app, std::move(*owned), UniqueFd()); });
    }
    start_threads(app, run, std::move(ends));
}

void stop_backend(const AppHandle& app, bool quitting) {
    Shell& shell = app.state<Shell>();
    if (quitting) {
        log("is quitting");
        await_hurry_signals();
    }
    std::pair<std::optional<ChildProcess>, UniqueFd> current;
    {
        std::lock_guard lifecycle(shell.lifecycle);
        if (quitting) {
            shell.quitting.store(true, std::memory_order_release);
        } else {
            shell.generation.fetch_add(1, std::memory_order_acq_rel);
        }
        current = take_current(shell);
    }
    stop_child(app, std::move(current.first), std::move(current.second));
    if (quitting) await_every_run(shell);
}

void report_backend_exit(const AppHandle& app, uint64_t run, bool ready_seen,
                         const std::shared_future<void>& errors_read) {
    Shell& shell = app.state<Shell>();
    std::pair<std::optional<ChildProcess>, UniqueFd> current;
    {
        std::lock_guard lifecycle(shell.lifecycle);
        if (shell.quitting.load(std::memory_order_acquire)) return;
        if (shell.generation.load(std::memory_order_acquire) != run) return;
        current = take_current(shell);
    }
    current.second.reset();
    if (std::optional<ChildProcess>& child = current.first) {
        auto ended = child->has_ended();
        if (ended && *ended) {
            end_group_and_reap(shell, *child);
        } else {
            // The output ended in a read error while the backend runs: a run
            // we can no longer read is ended, never left running unread.
            (void)child->signal_group(SIGTERM);
            await_end(app, *child);
        }
        auto status = child->wait();
        if (status && *status == 0 && ready_seen) return;
    }
    if (errors_read.valid()) errors_read.wait_for(errors_drain_limit);
    std::string message = exit_message(shell.last_error.take(), shell.stderr_tail.copy());
    show_start_failure(app, message);
}

void show_start_failure(const AppHandle& app, const std::string& full_message) {
    std::string message = readable(full_message);
    log("could not start: {}", message);
    set_dock_badge(app, 0);
    if (std::optional<Url> page = app.state<Shell>().page.copy()) {
        page->set_query(form_urlencode({{"error", message}}));
        navigate_main_window(app, std::move(*page));
    }
    show_main_window(app);
}

void backend_start_thread(const AppHandle& app) { start_backend(app); }

void read_backend_errors(const AppHandle& app, UniqueFd errors, UniqueFd backend_end) {
    Shell& shell = app.state<Shell>();
    LineReader reader(errors.get(), backend_end.get(), backend_line_limit);
    // Lines go on as they came, also those that are not UTF-8; a long one in
    // pieces, of which the tail keeps the last.
    std::string line;
    for (;;) {
        auto next = reader.buffered_line();
        if (!next) {
            auto more = reader.fill();
            if (!more) return;
            if (*more) continue;
            next = reader.buffered_line();
            if (!next) return;
        }
        bool ended = reader.line_ended();
        log_bytes(*next, ended);
        if (reader.piece()) {
            line.assign(next->substr(next->size() - std::min(next->size(), stderr_tail_bytes)));
        } else {
            line.assign(*next);
        }
        if (!ended) continue;
        shell.stderr_tail.with_lock([&line](std::deque<std::string>& tail) {
            size_t bytes = line.size();
            for (const std::string& kept : tail) bytes += kept.size();
            while (!tail.empty() && (tail.size() >= stderr_tail_lines || bytes > stderr_tail_bytes)) {
                bytes -= tail.front().size();
                tail.pop_front();
            }
            tail.push_back(lossy_utf8(line));
        });
    }
}

void restart_backend(const AppHandle& app, std::optional<Url> page) {
    Shell& shell = app.state<Shell>();
    // One restart at a time; those asked for meanwhile are this one.
    if (shell.restart_pending.exchange(true, std::memory_order_acq_rel)) return;
    stop_backend(app, false);
    if (page) navigate_main_window(app, std::move(*page));
    start_backend(app);
    shell.restart_pending.store(false, std::memory_order_release);
}

void reap_child(ChildProcess child) { (void)child.wait(); }

void spawn_reaper(const AppHandle& app, ChildProcess child) {
    auto owned = std::make_shared<ChildProcess>(std::move(child));
    app.spawn("reaper", [owned] { reap_child(std::move(*owned)); });
}

}  // namespace velmorant
