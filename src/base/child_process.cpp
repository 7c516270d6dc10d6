/*
 * Starts child processes and then waits on, signals and finds them. spawn_process builds the
 * pipes, argv and environment, then starts the child one of two ways: with posix_spawn, or with
 * fork and exec on one thread that never ends when the child must die with this process. It hands
 * the pipe ends and a pidfd to a ChildProcess. A ChildProcess keeps the wait status once it has
 * reaped the child, so later waits answer again and no signal goes to a pid that may have been
 * reused. children_started_with scans /proc for direct children that carry a given environment
 * entry.
 */
#include "base/child_process.hpp"

#include "base/system_error.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The live process environment, read at each spawn so the child gets the variables as they are at
// that moment.
extern char** environ;

namespace velmorant {
namespace {

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

// Both ends are close-on-exec from the moment they exist, so an exec started at the same time on
// another thread cannot inherit them.
std::expected<Pipe, std::string> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(system_error_text(errno));
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Drops each inherited entry whose name matches a key in options.env, then appends every pair.
// Example: PATH=/bin and HOME=/h with env {HOME,/x} gives PATH=/bin, HOME=/x. An entry without '='
// counts its whole text as its name. Keys repeated in options.env are all appended.
std::vector<std::string> child_environment(const SpawnOptions& options) {
    std::vector<std::string> env;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        std::string_view name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& [key, value] : options.env) replaced = replaced || key == name;
        if (!replaced) env.emplace_back(text);
    }
    for (const auto& [key, value] : options.env) env.push_back(key + '=' + value);
    return env;
}

// The pointers point into `texts`, so `texts` must not change or be destroyed while they are in
// use. The trailing nullptr is the terminator that execve and posix_spawn expect.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (std::string& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    // dup2 clears close-on-exec on the target descriptor.
    void dup_to(int fd, int target) { posix_spawn_file_actions_adddup2(&actions_, fd, target); }
    // Descriptors that our own parent let us inherit are not close-on-exec;
    // the child gets none of them either.
    void close_from(int lowest) { posix_spawn_file_actions_addclosefrom_np(&actions_, lowest); }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// Signal dispositions a child starts with: ignored signals survive exec, and
// the libraries we run on ignore SIGPIPE; the child gets the defaults back,
// and an empty signal mask.
class Attributes {
public:
    // With own_group, process group 0 makes the child's own pid the id of its new group.
    explicit Attributes(bool own_group) {
        posix_spawnattr_init(&attributes_);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes_, &defaults);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes_, &none);
        short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
        if (own_group) {
            posix_spawnattr_setpgroup(&attributes_, 0);
            flags |= POSIX_SPAWN_SETPGROUP;
        }
        posix_spawnattr_setflags(&attributes_, flags);
    }
    ~Attributes() { posix_spawnattr_destroy(&attributes_); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    posix_spawnattr_t* get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

// Runs jobs on one thread that is never ended: a child's parent-death
// signal fires when the thread that started it ends.
class LifelongThread {
public:
    static LifelongThread& get() {
        // Never destroyed: its thread runs until the process ends.
        static auto* thread = new LifelongThread();
        return *thread;
    }

    // Blocks the caller until the job has run on the lifelong thread. An exception from the job is
    // stored in the task and rethrown by done.get().
    void run(const std::function<void()>& job) {
        std::packaged_task<void()> task(job);
        std::future<void> done = task.get_future();
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(task));
        }
        wake_.notify_one();
        done.get();
    }

private:
    // The lock is released before each job runs, so run() can queue the next job while one is
    // under way. Jobs run one at a time, in the order they were queued.
    LifelongThread() {
        std::thread([this] {
            for (;;) {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return !jobs_.empty(); });
                std::packaged_task<void()> job = std::move(jobs_.front());
                jobs_.pop_front();
                lock.unlock();
                job();
            }
        }).detach();
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::packaged_task<void()>> jobs_;
};

// A value of -1 means the stream is not piped, so the child keeps this process's descriptor.
struct Streams {
    int in = -1, out = -1, err = -1;
};

// The child's side of fork-and-exec: only calls that are safe after fork in
// a process with threads. An exec that fails sends its errno on `report`.
[[noreturn]] void exec_child(pid_t parent, const SpawnOptions& options, Streams streams, int report, char** argv,
                             char** envp) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The pid is compared with the one read before fork; a child reparented because its parent
    // already ended sees another pid.
    if (::getppid() != parent) ::_exit(127);  // we ended before the signal was set
    // Repeats by hand what Attributes sets for posix_spawn: its own group, SIGPIPE back to
    // default, and an empty mask.
    if (options.own_process_group) ::setpgid(0, 0);
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &defaults, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // dup2 gives 0 to 2 copies without close-on-exec, so they survive exec while the original pipe
    // ends do not.
    if (streams.in >= 0) ::dup2(streams.in, STDIN_FILENO);
    if (streams.out >= 0) ::dup2(streams.out, STDOUT_FILENO);
    if (streams.err >= 0) ::dup2(streams.err, STDERR_FILENO);
    // `report` is close-on-exec and the only descriptor kept above stderr.
    ::close_range(STDERR_FILENO + 1, static_cast<unsigned>(report) - 1, 0);
    ::close_range(static_cast<unsigned>(report) + 1, ~0U, 0);
    ::execve(options.program.c_str(), argv, envp);
    // errno is saved first, so nothing after execve can change the value that is reported.
    int error = errno;
    (void)!::write(report, &error, sizeof error);
    ::_exit(127);
}

// Forks and execs on the lifelong thread; answers the pid or the errno.
std::expected<pid_t, int> fork_and_exec(const SpawnOptions& options, Streams streams, char** argv, char** envp) {
    // Each path through the job overwrites this value.
    std::expected<pid_t, int> result = std::unexpected(0);
    LifelongThread::get().run([&] {
        int report[2];
        // The write end closes on a successful exec, so the parent's read sees end of file; a
        // failed exec writes its errno instead.
        if (::pipe2(report, O_CLOEXEC) != 0) {
            result = std::unexpected(errno);
            return;
        }
        UniqueFd report_read(report[0]), report_write(report[1]);
        pid_t parent = ::getpid();
        pid_t pid = ::fork();
        if (pid < 0) {
            result = std::unexpected(errno);
            return;
        }
        if (pid == 0) exec_child(parent, options, streams, report_write.get(), argv, envp);
        // The parent drops its copy of the write end; while it stays open, the read below would
        // never see end of file.
        report_write.reset();
        int error = 0;
        ssize_t got;
        do got = ::read(report_read.get(), &error, sizeof error);
        while (got < 0 && errno == EINTR);
        // A full int means exec failed. The child has already called _exit(127), so it is reaped
        // here and leaves no zombie. Zero bytes means exec succeeded.
        if (got == static_cast<ssize_t>(sizeof error)) {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
            result = std::unexpected(error);
            return;
        }
        result = pid;  // exec'd: the report pipe closed with it
    });
    return result;
}

}  // namespace

std::expected<ChildProcess, std::string> spawn_process(const SpawnOptions& options) {
    std::optional<Pipe> in, out, err;
    // A failing pipe returns at once; the pipes already made are closed by their UniqueFd
    // destructors.
    for (auto [wanted, slot] :
         {std::pair{options.pipe_stdin, &in}, {options.pipe_stdout, &out}, {options.pipe_stderr, &err}}) {
        if (!wanted) continue;
        auto pipe = make_pipe();
        if (!pipe) return std::unexpected(pipe.error());
        *slot = std::move(*pipe);
    }

    // Only the posix_spawn path uses these actions; the fork path does the same with exec_child's
    // own dup2 and close_range calls.
    FileActions actions;
    if (in) actions.dup_to(in->read.get(), STDIN_FILENO);
    if (out) actions.dup_to(out->write.get(), STDOUT_FILENO);
    if (err) actions.dup_to(err->write.get(), STDERR_FILENO);
    actions.close_from(STDERR_FILENO + 1);

    // argv[0] is the program path as given.
    std::vector<std::string> argv_texts{options.program};
    argv_texts.insert(argv_texts.end(), options.args.begin(), options.args.end());
    std::vector<std::string> env_texts = child_environment(options);
    std::vector<char*> argv = pointers(argv_texts);
    std::vector<char*> envp = pointers(env_texts);

    pid_t pid = -1;
    if (options.end_with_us) {
        Streams streams{in ? in->read.get() : -1, out ? out->write.get() : -1, err ? err->write.get() : -1};
        auto forked = fork_and_exec(options, streams, argv.data(), envp.data());
        if (!forked) return std::unexpected(system_error_text(forked.error()));
        pid = *forked;
    } else {
        Attributes attributes(options.own_process_group);
        int error =
            ::posix_spawn(&pid, options.program.c_str(), actions.get(), attributes.get(), argv.data(), envp.data());
        if (error != 0) return std::unexpected(system_error_text(error));
    }

    ChildProcess child;
    child.pid = pid;
    if (in) child.stdin_write = std::move(in->write);
    if (out) child.stdout_read = std::move(out->read);
    if (err) child.stderr_read = std::move(err->read);
    // Opened before anyone can reap the child, so it names this process.
    child.end_watch.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    return child;
}

// waitpid with WNOHANG answers 0 while the child runs, giving an empty optional. Once it has
// reaped the child, the status is kept, because a second waitpid would fail.
std::expected<std::optional<int>, std::string> ChildProcess::try_wait() {
    if (status_) return status_;
    int status = 0;
    pid_t result;
    do result = ::waitpid(pid, &status, WNOHANG);
    while (result < 0 && errno == EINTR);
    if (result < 0) return std::unexpected(system_error_text(errno));
    if (result == 0) return std::optional<int>{};
    status_ = status;
    return status_;
}

std::expected<int, std::string> ChildProcess::wait() {
    if (status_) return *status_;
    int status = 0;
    pid_t result;
    do result = ::waitpid(pid, &status, 0);
    while (result < 0 && errno == EINTR);
    if (result < 0) return std::unexpected(system_error_text(errno));
    status_ = status;
    return status;
}

std::expected<void, std::string> ChildProcess::signal(int signo) const {
    // Never signal a pid we have reaped: it may belong to someone else now.
    if (status_) return std::unexpected(std::string("the process has already ended"));
    if (::kill(pid, signo) != 0) return std::unexpected(system_error_text(errno));
    return {};
}

// kill with -pid reaches the group whose id is the child's pid, and that group exists only when
// the child was spawned with own_process_group.
std::expected<void, std::string> ChildProcess::signal_group(int signo) const {
    if (status_) return std::unexpected(std::string("the process has already ended"));
    if (::kill(-pid, signo) != 0) return std::unexpected(system_error_text(errno));
    return {};
}

namespace {

// waitid without reaping: the pid stays ours until a wait takes it.
std::expected<bool, std::string> ended_unreaped(pid_t pid, int flags) {
    // info starts zeroed because waitid with WNOHANG leaves si_pid at 0 when nothing has ended.
    // WNOWAIT leaves the child waitable, so a later try_wait or wait still gets its status.
    siginfo_t info{};
    int result;
    do result = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | flags);
    while (result < 0 && errno == EINTR);
    if (result < 0) return std::unexpected(system_error_text(errno));
    return info.si_pid != 0;
}

}  // namespace

std::expected<bool, std::string> ChildProcess::has_ended() const {
    if (status_) return true;
    return ended_unreaped(pid, WNOHANG);
}

std::expected<void, std::string> ChildProcess::await_end() const {
    if (status_) return {};
    auto ended = ended_unreaped(pid, 0);
    if (!ended) return std::unexpected(ended.error());
    return {};
}

void adopt_orphaned_descendants() {
    static std::once_flag once;
    // The flag is process-wide and is set once; later calls do nothing.
    std::call_once(once, [] { ::prctl(PR_SET_CHILD_SUBREAPER, 1); });
}

namespace {

struct ProcessStat {
    pid_t parent = 0;
    pid_t group = 0;
};

// The name in parentheses may hold spaces or ')', so parsing starts after the last ')'. Example:
// "42 (a) b) S 7 42" leaves " S 7 42", giving parent 7 and group 42.
std::optional<ProcessStat> stat_of(const std::string& pid) {
    std::ifstream file("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(file, line)) return std::nullopt;
    size_t close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    // After the name: state, parent, group.
    char state = 0;
    ProcessStat stat;
    if (std::sscanf(line.c_str() + close + 1, " %c %d %d", &state, &stat.parent, &stat.group) != 3) return std::nullopt;
    return stat;
}

// Entries are NUL-separated and must match the whole of `entry`. A file that cannot be read holds
// nothing.
bool environment_holds(const std::string& pid, std::string_view entry) {
    std::ifstream file("/proc/" + pid + "/environ", std::ios::binary);
    for (std::string variable; std::getline(file, variable, '\0');) {
        if (variable == entry) return true;
    }
    return false;
}

}  // namespace

std::vector<pid_t> children_started_with(std::string_view entry, const std::vector<pid_t>& spared) {
    std::vector<pid_t> found;
    pid_t self = ::getpid();
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    while (dirent* item = ::readdir(proc)) {
        // Only entries starting with 1 to 9 are pids; names such as "self" or "sys" are skipped.
        if (item->d_name[0] < '1' || item->d_name[0] > '9') continue;
        std::string pid = item->d_name;
        std::optional<ProcessStat> stat = stat_of(pid);
        // A child is skipped when it is not directly ours or when its group is one of the spared
        // ones.
        if (!stat || stat->parent != self || std::ranges::find(spared, stat->group) != spared.end()) continue;
        if (environment_holds(pid, entry)) found.push_back(std::stoi(pid));
    }
    ::closedir(proc);
    return found;
}

}  // namespace velmorant
