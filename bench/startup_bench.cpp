// Whole-process benchmark: Velmorant beside the smallest WebKitGTK program
// that shows the same two pages (bench/minimal_webview.cpp), measured the
// same way from outside, in interleaved runs:
//   - window on screen, start page painted, backend page painted: from the
//     start of the process until the X server has the window viewable, and
//     until it shows each page in it;
//   - memory: proportional set size of the program and its web processes,
//     one second after the backend page, while work left for after the
//     first paint settles, and again at rest, 30 s after it; each with its
//     anonymous part alone, as the share of library pages moves with
//     whatever else runs on the machine with the same libraries;
//   - idle CPU of the same processes from 5 s to 30 s after the backend page;
//   - quit: after SIGTERM, until the window is gone and until the process has
//     ended with its backend (Velmorant stops its own on the way; the
//     yardstick's is stopped once the yardstick has ended).
// Both backends start cold, once the start page shows, as Velmorant starts
// its own: the benchmark starts the yardstick's then and hands the
// yardstick the backend's address once it is ready.
// Run under a display (make bench uses Xvfb).
//
//   startup_bench [runs]   (at least 5)

#include "base/child_process.hpp"
#include "base/line_reader.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace velmorant;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto poll_interval = 2ms;
constexpr auto page_timeout = 60s;
constexpr auto idle_from = 5s, idle_until = 30s;

struct Sample {
    double window_ms = 0;
    double start_page_ms = 0;
    double backend_page_ms = 0;
    double memory_mib = 0;
    double anonymous_mib = 0;
    double rest_memory_mib = 0;
    double rest_anonymous_mib = 0;
    double idle_cpu_percent = 0;
    double window_gone_ms = 0;
    double exit_ms = 0;
};

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "startup_bench: %s\n", why.c_str());
    std::exit(1);
}

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// --- processes ---

std::optional<long> field_of(const fs::path& file, const std::string& name) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(name)) return std::strtol(line.c_str() + name.size(), nullptr, 10);
    }
    return std::nullopt;
}

// The fields of /proc/<pid>/stat after the command name.
std::vector<std::string> stat_fields(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    size_t close = stat.rfind(')');
    std::vector<std::string> fields;
    if (close == std::string::npos) return fields;
    std::istringstream rest(stat.substr(close + 1));
    for (std::string field; rest >> field;) fields.push_back(field);
    return fields;
}

pid_t parent_of(pid_t pid) {
    auto fields = stat_fields(pid);
    return fields.size() > 1 ? std::atoi(fields[1].c_str()) : 0;
}

std::string command_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// `root` and its descendants, leaving out the backend (the yardstick has its
// own outside its tree).
std::vector<pid_t> process_tree(pid_t root) {
    std::vector<pid_t> tree{root};
    for (size_t grew = 1; grew;) {
        grew = 0;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            pid_t pid = std::atoi(entry.path().filename().c_str());
            if (pid <= 0 || std::ranges::find(tree, pid) != tree.end()) continue;
            if (std::ranges::find(tree, parent_of(pid)) != tree.end()) {
                tree.push_back(pid);
                ++grew;
            }
        }
    }
    std::erase_if(tree, [](pid_t pid) {
        std::string command = command_of(pid);
        return command == "node" || command.starts_with("velmorant-back");
    });
    return tree;
}

// One field of smaps_rollup summed over the tree, in MiB.
double tree_memory_mib(pid_t root, const std::string& field) {
    long kib = 0;
    for (pid_t pid : process_tree(root)) {
        kib += field_of("/proc/" + std::to_string(pid) + "/smaps_rollup", field).value_or(0);
    }
    return static_cast<double>(kib) / 1024.0;
}

// CPU time (user and system) of each process of the tree, in clock ticks.
std::vector<std::pair<pid_t, long>> tree_cpu_ticks(pid_t root) {
    std::vector<std::pair<pid_t, long>> ticks;
    for (pid_t pid : process_tree(root)) {
        auto fields = stat_fields(pid);
        if (fields.size() > 13) ticks.emplace_back(pid, std::atol(fields[11].c_str()) + std::atol(fields[12].c_str()));
    }
    return ticks;
}

// Share of one core that the tree used between two readings.
double cpu_percent(const std::vector<std::pair<pid_t, long>>& before, const std::vector<std::pair<pid_t, long>>& after,
                   double seconds) {
    long used = 0;
    for (const auto& [pid, now] : after) {
        auto earlier = std::ranges::find_if(before, [pid](const auto& entry) { return entry.first == pid; });
        used += now - (earlier == before.end() ? 0 : earlier->second);
    }
    return 100.0 * static_cast<double>(used) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / seconds;
}

// Reads a pipe to its end on a thread of its own, so the program never
// blocks on it.
std::thread drain(UniqueFd& fd) {
    if (!fd) return {};
    return std::thread([owned = std::make_shared<UniqueFd>(std::move(fd))] {
        char buffer[4096];
        while (::read(owned->get(), buffer, sizeof buffer) > 0) {}
    });
}

// --- the X server ---

class Display_ {
public:
    Display_() : display_(XOpenDisplay(nullptr)) {
        if (!display_) fail("cannot open the display");
        // Windows come and go under us; a call on one that went just fails.
        XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
        pid_atom_ = XInternAtom(display_, "_NET_WM_PID", False);
    }
    ~Display_() { XCloseDisplay(display_); }

    // The biggest viewable top-level window of process `pid`.
    std::optional<Window> window_of(pid_t pid) {
        ::Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return std::nullopt;
        std::optional<Window> best;
        int best_area = 0;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(display_, children[i], &attributes)) continue;
            if (attributes.map_state != IsViewable || window_pid(children[i]) != pid) continue;
            int area = attributes.width * attributes.height;
            if (area > best_area) {
                best = children[i];
                best_area = area;
            }
        }
        if (children) XFree(children);
        return best;
    }

    bool viewable(Window window) {
        XWindowAttributes attributes;
        return XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable;
    }

    // Counts the pixels of a rectangle of the window that `pick` picks; none
    // when the window cannot be read.
    std::optional<int> count(Window window, bool centre, int size, const std::function<bool(int, int, int)>& pick) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display_, window, &attributes)) return std::nullopt;
        int x = centre ? attributes.width / 2 - size / 2 : 16;
        int y = centre ? attributes.height / 2 - size / 2 : attributes.height - 16 - size;
        XImage* image = XGetImage(display_, window, x, y, static_cast<unsigned>(size), static_cast<unsigned>(size),
                                  AllPlanes, ZPixmap);
        if (!image) return std::nullopt;
        int picked = 0;
        for (int row = 0; row < size; ++row) {
            for (int column = 0; column < size; ++column) {
                unsigned long pixel = XGetPixel(image, column, row);
                if (pick((pixel >> 16) & 0xff, (pixel >> 8) & 0xff, pixel & 0xff)) ++picked;
            }
        }
        XDestroyImage(image);
        return picked;
    }

    // Writes what the window shows to a PPM picture, for a run that fails.
    void save(Window window, const std::string& path) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display_, window, &attributes)) return;
        XImage* image = XGetImage(display_, window, 0, 0, static_cast<unsigned>(attributes.width),
                                  static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
        if (!image) return;
        std::ofstream out(path, std::ios::binary);
        out << "P6\n" << attributes.width << " " << attributes.height << "\n255\n";
        for (int y = 0; y < attributes.height; ++y) {
            for (int x = 0; x < attributes.width; ++x) {
                unsigned long pixel = XGetPixel(image, x, y);
                char rgb[3] = {char((pixel >> 16) & 0xff), char((pixel >> 8) & 0xff), char(pixel & 0xff)};
                out.write(rgb, 3);
            }
        }
        XDestroyImage(image);
    }

private:
    pid_t window_pid(Window window) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, left = 0;
        unsigned char* data = nullptr;
        pid_t pid = 0;
        if (XGetWindowProperty(display_, window, pid_atom_, 0, 1, False, XA_CARDINAL, &type, &format, &items, &left,
                               &data) == Success &&
            data && items == 1) {
            pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
        }
        if (data) XFree(data);
        return pid;
    }

    ::Display* display_;
    Atom pid_atom_;
};

// The start page's logo: the blues of its envelope, around the middle of
// the window.
bool backend_page_shows(Display_& x, Window window);

bool start_page_shows(Display_& x, Window window) {
    if (backend_page_shows(x, window)) return false;
    auto blue = x.count(window, true, 64, [](int r, int, int b) { return b > 150 && b - r > 80; });
    return blue && *blue >= 50;
}

// The backend's sign-in page: its background (#f6f5f2) in the bottom left.
bool backend_page_shows(Display_& x, Window window) {
    auto background = x.count(window, false, 8, [](int r, int g, int b) { return r == 246 && g == 245 && b == 242; });
    return background && *background == 64;
}

// Polls `done` until it holds; the time it first held. On a time-out,
// `explain` runs before the benchmark stops.
Clock::time_point wait_until(
    const std::function<bool()>& done, const char* what, const std::function<void()>& explain = [] {}) {
    auto deadline = Clock::now() + page_timeout;
    while (!done()) {
        if (Clock::now() > deadline) {
            explain();
            fail(std::string("timed out waiting for ") + what);
        }
        std::this_thread::sleep_for(poll_interval);
    }
    return Clock::now();
}

// One run of one program: `child` started at `start`. `start_page_seen`
// runs once the start page shows; `ended` once the program has, and counts
// as part of its quit.
Sample measure(
    Display_& x, ChildProcess& child, Clock::time_point start, const std::function<void()>& start_page_seen = [] {},
    const std::function<void()>& ended = [] {}) {
    Sample sample;
    std::optional<Window> window;
    auto shows = [&](bool (*page)(Display_&, Window)) {
        return [&x, &window, &child, page] {
            if (!window) window = x.window_of(child.pid);
            return window && page(x, *window);
        };
    };
    auto explain = [&] {
        if (!window) return std::fprintf(stderr, "startup_bench: no window of process %d shows\n", child.pid), void();
        std::string path = "/tmp/startup-bench-" + std::to_string(child.pid) + ".ppm";
        x.save(*window, path);
        std::fprintf(stderr, "startup_bench: what the window showed is in %s\n", path.c_str());
    };
    auto on_screen = [](Display_&, Window) { return true; };
    sample.window_ms = ms_between(start, wait_until(shows(on_screen), "the window", explain));
    sample.start_page_ms = ms_between(start, wait_until(shows(start_page_shows), "the start page", explain));
    start_page_seen();
    auto backend = wait_until(shows(backend_page_shows), "the backend page", explain);
    sample.backend_page_ms = ms_between(start, backend);

    std::this_thread::sleep_until(backend + 1s);
    sample.memory_mib = tree_memory_mib(child.pid, "Pss:");
    sample.anonymous_mib = tree_memory_mib(child.pid, "Pss_Anon:");
    std::this_thread::sleep_until(backend + idle_from);
    auto before = tree_cpu_ticks(child.pid);
    std::this_thread::sleep_until(backend + idle_until);
    sample.idle_cpu_percent =
        cpu_percent(before, tree_cpu_ticks(child.pid), std::chrono::duration<double>(idle_until - idle_from).count());
    sample.rest_memory_mib = tree_memory_mib(child.pid, "Pss:");
    sample.rest_anonymous_mib = tree_memory_mib(child.pid, "Pss_Anon:");

    auto asked = Clock::now();
    (void)child.signal(SIGTERM);
    sample.window_gone_ms = ms_between(asked, wait_until([&] { return !x.viewable(*window); }, "the window to go"));
    if (!child.wait()) fail("cannot wait for the program");
    ended();
    sample.exit_ms = ms_between(asked, Clock::now());
    return sample;
}

Sample measure_velmorant(Display_& x, const fs::path& runtime_dir) {
    auto start = Clock::now();
    auto child = spawn_process({.program = std::string(VELMORANT_BUNDLE) + "/Contents/MacOS/velmorant",
                                .env = {{"XDG_RUNTIME_DIR", runtime_dir.string()}},
                                .pipe_stdin = false});
    if (!child) fail(child.error());
    std::thread out = drain(child->stdout_read), errors = drain(child->stderr_read);
    Sample sample = measure(x, *child, start);
    out.join();
    errors.join();
    return sample;
}

// The demo backend on its own, cold, as the yardstick's second page.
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
        auto line = reader.next();
        if (!line || !*line) fail("the demo backend ended before it was ready");
        auto message = nlohmann::json::parse(**line, nullptr, false);
        if (message.is_object() && message.value("velmorant", "") == "ready") {
            return {std::move(*child), message.value("signIn", "")};
        }
    }
}

Sample measure_minimal(Display_& x) {
    std::string start_page = "file://" + std::string(VELMORANT_SOURCE_DIR) + "/shell/index.html";
    auto start = Clock::now();
    auto child = spawn_process({.program = VELMORANT_MINIMAL, .args = {start_page}});
    if (!child) fail(child.error());
    std::optional<Backend> backend;
    std::thread out = drain(child->stdout_read), errors = drain(child->stderr_read);
    Sample sample = measure(
        x, *child, start,
        [&] {
            backend = start_backend();
            std::string line = backend->sign_in + "\n";
            if (::write(child->stdin_write.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                fail("cannot ask for the backend page");
        },
        [&] {
            backend->process.stdin_write.reset();
            (void)backend->process.wait();
        });
    out.join();
    errors.join();
    return sample;
}

struct Figure {
    double median, low, high;
};

std::vector<double> values_of(const std::vector<Sample>& samples, double Sample::*field) {
    std::vector<double> values;
    values.reserve(samples.size());
    for (const Sample& s : samples) values.push_back(s.*field);
    return values;
}

Figure figure_of(std::vector<double> values) {
    std::ranges::sort(values);
    size_t middle = values.size() / 2;
    double median = values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    return {median, values.front(), values.back()};
}

// The two programs' runs come in pairs, one just after the other; the ratio
// within each pair leaves out how fast the machine was at the time.
Figure paired_ratio(const std::vector<Sample>& ours, const std::vector<Sample>& yardstick, double Sample::*field) {
    std::vector<double> ratios;
    for (size_t i = 0; i < ours.size(); ++i) {
        double theirs = yardstick[i].*field;
        ratios.push_back(theirs > 0 ? ours[i].*field / theirs : 0);
    }
    return figure_of(std::move(ratios));
}

void report(const char* what, const std::vector<Sample>& ours, const std::vector<Sample>& yardstick,
            double Sample::*field, const char* unit) {
    Figure mine = figure_of(values_of(ours, field)), theirs = figure_of(values_of(yardstick, field));
    std::printf("%-28s Velmorant %8.1f %-3s (%.1f-%.1f)   minimal %8.1f %-3s (%.1f-%.1f)", what, mine.median, unit,
                mine.low, mine.high, theirs.median, unit, theirs.low, theirs.high);
    if (theirs.median > 0) {
        Figure paired = paired_ratio(ours, yardstick, field);
        std::printf("   ratio %.3f, in pairs %.3f (%.3f-%.3f)", mine.median / theirs.median, paired.median, paired.low,
                    paired.high);
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(5, std::atoi(argv[1])) : 5;
    if (!std::getenv("DISPLAY")) fail("no X display: run it under xvfb-run");
    Display_ x;
    char pattern[] = "/tmp/velmorant-bench-XXXXXX";
    fs::path runtime_dir = ::mkdtemp(pattern);
    fs::permissions(runtime_dir, fs::perms::owner_all);

    std::vector<Sample> ours, yardstick;
    for (int run = 0; run < runs; ++run) {
        // Interleaved, each first in turn, so a drift of the machine touches both.
        if (run % 2 == 0) {
            ours.push_back(measure_velmorant(x, runtime_dir));
            yardstick.push_back(measure_minimal(x));
        } else {
            yardstick.push_back(measure_minimal(x));
            ours.push_back(measure_velmorant(x, runtime_dir));
        }
        std::fprintf(stderr, "startup_bench: run %d of %d done\n", run + 1, runs);
    }
    fs::remove_all(runtime_dir);

    std::printf(
        "median (lowest-highest) of %d interleaved runs; the ratio of the medians, and the median\n"
        "(lowest-highest) of the ratios within each pair of runs\n",
        runs);
    report("window on screen", ours, yardstick, &Sample::window_ms, "ms");
    report("start page painted", ours, yardstick, &Sample::start_page_ms, "ms");
    report("backend page painted", ours, yardstick, &Sample::backend_page_ms, "ms");
    report("memory with web processes", ours, yardstick, &Sample::memory_mib, "MiB");
    report("  of it anonymous", ours, yardstick, &Sample::anonymous_mib, "MiB");
    report("memory at rest, 30 s", ours, yardstick, &Sample::rest_memory_mib, "MiB");
    report("  of it anonymous", ours, yardstick, &Sample::rest_anonymous_mib, "MiB");
    report("idle CPU, 5-30 s", ours, yardstick, &Sample::idle_cpu_percent, "%");
    report("quit: window gone", ours, yardstick, &Sample::window_gone_ms, "ms");
    report("quit: process ended", ours, yardstick, &Sample::exit_ms, "ms");
    return 0;
}
