// Whole-process benchmark: how long Velmorant takes from its start to the
// start page's load and to the backend's page, and how much memory it and its
// web processes use then, beside the smallest WebKitGTK program that shows
// the same two pages. Run under a display (make bench uses Xvfb).
//
//   startup_bench [runs]

#include "base/child_process.hpp"
#include "base/line_reader.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace velmorant;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

struct Sample {
    double start_page_ms = 0;
    double backend_page_ms = 0;
    double memory_mib = 0;
};

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "startup_bench: %s\n", why.c_str());
    std::exit(1);
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Reads lines until one starts with `prefix`; the line.
std::string wait_for_line(LineReader& reader, const std::string& prefix) {
    for (;;) {
        auto line = reader.next();
        if (!line || !*line) fail("the program ended before it printed \"" + prefix + "\"");
        if ((*line)->starts_with(prefix)) return **line;
    }
}

std::optional<long> field_of(const fs::path& file, const std::string& name) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(name)) return std::strtol(line.c_str() + name.size(), nullptr, 10);
    }
    return std::nullopt;
}

pid_t parent_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    int ppid = 0;
    std::sscanf(stat.c_str() + close + 2, "%*c %d", &ppid);
    return ppid;
}

std::string command_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

bool in_tree(const std::vector<pid_t>& tree, pid_t pid) { return std::ranges::find(tree, pid) != tree.end(); }

// Proportional set size of `root` and its descendants, leaving out the backend.
double tree_memory_mib(pid_t root) {
    std::vector<pid_t> tree{root};
    for (size_t grew = 1; grew;) {
        grew = 0;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            pid_t pid = std::atoi(entry.path().filename().c_str());
            if (pid <= 0 || in_tree(tree, pid)) continue;
            if (in_tree(tree, parent_of(pid))) {
                tree.push_back(pid);
                ++grew;
            }
        }
    }
    long kib = 0;
    for (pid_t pid : tree) {
        std::string command = command_of(pid);
        if (command == "node" || command.starts_with("velmorant-back")) continue;
        kib += field_of("/proc/" + std::to_string(pid) + "/smaps_rollup", "Pss:").value_or(0);
    }
    return kib / 1024.0;
}

void stop(ChildProcess& child) {
    (void)child.signal(SIGTERM);
    (void)child.wait();
}

Sample measure_velmorant(const fs::path& runtime_dir) {
    auto start = Clock::now();
    auto child = spawn_process({.program = std::string(VELMORANT_BUNDLE) + "/Contents/MacOS/velmorant",
                                .env = {{"XDG_RUNTIME_DIR", runtime_dir.string()}},
                                .pipe_stdin = false});
    if (!child) fail(child.error());
    LineReader reader(child->stderr_read.get());
    Sample sample;
    // A fast backend replaces the start page before it has finished loading;
    // the first page shown then counts for both.
    std::string first = wait_for_line(reader, "Velmorant window shows ");
    sample.start_page_ms = ms_since(start);
    if (!first.starts_with("Velmorant window shows http://127.0.0.1")) {
        wait_for_line(reader, "Velmorant window shows http://127.0.0.1");
    }
    sample.backend_page_ms = ms_since(start);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    sample.memory_mib = tree_memory_mib(child->pid);
    // Keep draining, so the program never blocks on a full pipe while it stops.
    std::thread drain([&] { while (auto line = reader.next()) if (!*line) break; });
    stop(*child);
    drain.join();
    return sample;
}

// The demo backend on its own, as the yardstick's second page.
struct Backend {
    ChildProcess process;
    std::string sign_in;
};

Backend start_backend() {
    auto child = spawn_process({.program = "/usr/bin/node",
                                .args = {std::string(VELMORANT_SOURCE_DIR) + "/backend/server.mjs"},
                                .env = {{"VELMORANT_LIFELINE", "1"}, {"VELMORANT_OPEN", "0"}},
                                .pipe_stderr = false});
    if (!child) fail(child.error());
    LineReader reader(child->stdout_read.get());
    for (;;) {
        std::string line = wait_for_line(reader, "");
        auto message = nlohmann::json::parse(line, nullptr, false);
        if (message.is_object() && message.value("velmorant", "") == "ready") {
            return {std::move(*child), message.value("signIn", "")};
        }
        if (message.is_array() && !message.empty() && message[0] == "ready") return {std::move(*child), message[2]};
    }
}

Sample measure_minimal(const std::string& sign_in) {
    std::string start_page = "file://" + std::string(VELMORANT_SOURCE_DIR) + "/shell/index.html";
    auto start = Clock::now();
    auto child = spawn_process({.program = VELMORANT_MINIMAL, .args = {start_page, sign_in}, .pipe_stdin = false});
    if (!child) fail(child.error());
    LineReader reader(child->stdout_read.get());
    Sample sample;
    wait_for_line(reader, "loaded ");
    sample.start_page_ms = ms_since(start);
    wait_for_line(reader, "loaded ");
    sample.backend_page_ms = ms_since(start);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    sample.memory_mib = tree_memory_mib(child->pid);
    stop(*child);
    return sample;
}

double median(std::vector<double> values) {
    std::ranges::sort(values);
    return values[values.size() / 2];
}

void report(const char* what, const std::vector<Sample>& ours, const std::vector<Sample>& yardstick,
            double Sample::*field, const char* unit) {
    std::vector<double> a, b;
    for (const Sample& s : ours) a.push_back(s.*field);
    for (const Sample& s : yardstick) b.push_back(s.*field);
    double mine = median(a), theirs = median(b);
    std::printf("%-28s Velmorant %8.1f %s   minimal WebKitGTK %8.1f %s   ratio %.2f\n", what, mine, unit, theirs, unit,
                mine / theirs);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) fail("no display: run it under xvfb-run");
    char pattern[] = "/tmp/velmorant-bench-XXXXXX";
    fs::path runtime_dir = ::mkdtemp(pattern);
    fs::permissions(runtime_dir, fs::perms::owner_all);

    Backend backend = start_backend();
    std::vector<Sample> ours, yardstick;
    for (int run = 0; run < runs; ++run) {
        ours.push_back(measure_velmorant(runtime_dir));
        yardstick.push_back(measure_minimal(backend.sign_in));
    }
    backend.process.stdin_write.reset();
    (void)backend.process.wait();
    fs::remove_all(runtime_dir);

    std::printf("median of %d runs\n", runs);
    report("start page loaded", ours, yardstick, &Sample::start_page_ms, "ms ");
    report("backend page loaded", ours, yardstick, &Sample::backend_page_ms, "ms ");
    report("memory with web processes", ours, yardstick, &Sample::memory_mib, "MiB");
    return 0;
}
