#pragma once

// Runs the shell's backend supervisor on the simulated desktop against the
// fake backend program, whose script the test writes where the real backend
// has its server.mjs. Captures our standard output and error, and checks at
// the end of every test that the runs left no thread, descriptor or child
// behind.

#include "../support/captured_output.hpp"
#include "../support/sim_app.hpp"
#include "../support/temp_folder.hpp"
#include "base/form_urlencoded.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>

namespace velmorant::testing {

namespace fs = std::filesystem;

inline const fs::path fake_backend = fs::path(VELMORANT_PROGRAMS_DIR) / "fake_backend";

inline size_t entries_in(const char* folder) {
    size_t count = 0;
    DIR* dir = ::opendir(folder);
    while (dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
    ::closedir(dir);
    return count;
}

// Read from one counter: listing /proc/self/task can miss a thread while
// another one ends.
inline size_t threads() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Threads:")) return std::stoul(line.substr(8));
    }
    return 0;
}
inline size_t descriptors() { return entries_in("/proc/self/fd"); }

// Whether `pid` names a process that has not ended (a zombie has ended).
inline bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    size_t close = line.rfind(')');
    return close != std::string::npos && line.size() > close + 2 && line[close + 2] != 'Z';
}

// A child process of ours that runs or has not been reaped, or "".
inline std::string left_child() {
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0) return "";  // no child at all
    if (info.si_pid == 0) return "a running child";
    std::ifstream stat("/proc/" + std::to_string(info.si_pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    return line.empty() ? std::to_string(info.si_pid) : line;
}

template <class Predicate>
bool poll_until(Predicate done, std::chrono::seconds timeout = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs `action` when the scope ends, also when an assertion ends it early.
template <class Action>
class AtScopeEnd {
public:
    explicit AtScopeEnd(Action action) : action_(std::move(action)) {}
    ~AtScopeEnd() { action_(); }
    AtScopeEnd(const AtScopeEnd&) = delete;
    AtScopeEnd& operator=(const AtScopeEnd&) = delete;

private:
    Action action_;
};

inline const std::string ready_line =
    R"(out {"velmorant":"ready","origin":"http://127.0.0.1:5000","signIn":"http://127.0.0.1:5000/sign-in"})";

class BackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A thread that has ended can still be counted for a moment (the one
        // a capture joined, a reader that just returned): start from the
        // process's idle count, which the first test sees.
        static const size_t idle = [] {
            // Backends are started from a thread that lives as long as the
            // process; it is part of the idle count.
            auto warm_up = spawn_process({.program = "/bin/true", .end_with_us = true});
            if (warm_up) (void)warm_up->wait();
            return threads();
        }();
        threads_before_ = idle;
        ASSERT_TRUE(poll_until([] { return threads() == idle; })) << "threads of an earlier test still run";
        descriptors_before_ = descriptors();
        out.emplace(STDOUT_FILENO);
        err.emplace(STDERR_FILENO);
    }

    void TearDown() override {
        if (sim) {
            stop_backend(app(), true);
            EXPECT_TRUE(await_runs_ended()) << "backend threads still run";
            sim.reset();
        }
        out->end();
        err->end();
        EXPECT_EQ(descriptors(), descriptors_before_) << "descriptors leaked";
        EXPECT_EQ(left_child(), "") << "a child is left";
    }

    // The fake backend's script, one step a line.
    void script(std::initializer_list<std::string> steps) {
        std::ofstream file(resources.path() / "server.mjs", std::ios::trunc);
        for (const std::string& step : steps) file << step << '\n';
    }

    SimApp& start_app(SimPlatform::ClockKind clock = SimPlatform::ClockKind::System) {
        return start_app(BackendLocation{fake_backend, resources.path()}, clock);
    }

    SimApp& start_app(BackendLocation location, SimPlatform::ClockKind clock = SimPlatform::ClockKind::System) {
        sim.emplace(clock, std::move(location));
        sim->open_main_window();
        return *sim;
    }

    AppHandle app() { return sim->handle(); }
    Shell& shell() { return sim->shell(); }
    SimWindow& window() { return sim->main_window(); }

    pid_t backend_pid() {
        return shell().child.with_lock([](std::optional<ChildProcess>& child) { return child ? child->pid : -1; });
    }

    // Starts, on the manual clock, a backend that ignores SIGTERM; answers its
    // process id once it runs, or -1.
    pid_t start_deaf_backend() {
        script({"ignore-term", "err ignoring SIGTERM", "hang"});
        start_app(SimPlatform::ClockKind::Manual);
        start_backend(app());
        if (!sim->pump_until([&] { return err->contains("ignoring SIGTERM"); })) return -1;
        return backend_pid();
    }

    // Waits until every thread the runs started has ended, pumping the main
    // thread meanwhile.
    bool await_runs_ended() {
        auto ended = [this] { return threads() == threads_before_ + out->capturing() + err->capturing(); };
        if (!sim) return poll_until(ended);
        bool done = sim->pump_until(ended);
        sim->platform.run_until_idle();  // what the last thread posted before it ended
        return done;
    }

    // The failure page for `message`, as the window is sent to it.
    static std::string failure_page(const std::string& message) {
        return std::string(start_page) + "?" + form_urlencode({{"error", message}});
    }

    // Starts one run of the fake backend and waits for its end. Answers the
    // message of the failure page it led to, or none when it ended quietly.
    std::optional<std::string> run_to_end(std::initializer_list<std::string> steps) {
        script(steps);
        if (!sim) start_app();
        size_t before = window().navigations.size();
        start_backend(app());
        EXPECT_TRUE(await_runs_ended());
        std::optional<std::string> message;
        for (size_t i = before; i < window().navigations.size(); ++i) {
            const std::string& url = window().navigations[i];
            if (!url.starts_with(std::string(start_page) + "?error=")) continue;
            message = form_urldecode(url.substr(url.find('?') + 1)).at(0).second;
        }
        return message;
    }

    TempFolder resources;
    std::optional<CapturedOutput> out;
    std::optional<CapturedOutput> err;
    std::optional<SimApp> sim;

private:
    size_t threads_before_ = 0;
    size_t descriptors_before_ = 0;
};

}  // namespace velmorant::testing
