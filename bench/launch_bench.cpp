// Short launches, timed from outside: a second launch that hands its
// arguments to a running copy (the single-instance probe) without a
// display, and `--version`, each from the start of the process until it has
// ended. The tests only check that they end; how soon is reported here.
//
//   launch_bench [runs]   (at least 5)

#include "base/child_process.hpp"
#include "base/line_reader.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace velmorant;
using Clock = std::chrono::steady_clock;

const std::string program = std::string(VELMORANT_BUNDLE) + "/Contents/MacOS/velmorant";

// Milliseconds from the spawn until the launch has ended, or a negative
// number when it could not start.
double timed_launch(const std::vector<std::string>& args, const std::string& runtime) {
    auto began = Clock::now();
    auto launch = spawn_process({.program = program,
                                 .args = args,
                                 .env = {{"XDG_RUNTIME_DIR", runtime}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}},
                                 .pipe_stdin = false,
                                 .pipe_stdout = false,
                                 .pipe_stderr = false});
    if (!launch || !launch->wait()) return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - began).count();
}

void report(const char* what, std::vector<double> samples) {
    std::ranges::sort(samples);
    std::printf("%-36s median %7.1f ms   min %7.1f   max %7.1f   (%zu runs)\n", what, samples[samples.size() / 2],
                samples.front(), samples.back(), samples.size());
}

}  // namespace

int main(int argc, char** argv) {
    int runs = std::max(5, argc > 1 ? std::atoi(argv[1]) : 20);
    std::string runtime = (std::filesystem::temp_directory_path() / "velmorant-launch-bench-XXXXXX").string();
    if (!::mkdtemp(runtime.data())) return 1;

    auto first =
        spawn_process({.program = VELMORANT_PROBE, .env = {{"XDG_RUNTIME_DIR", runtime}}, .pipe_stderr = false});
    if (!first) return 1;
    LineReader lines(first->stdout_read.get());
    auto next_line = [&lines] {
        auto line = lines.next();
        return line && *line ? **line : std::string();
    };
    if (next_line() != "first") return 1;

    std::vector<double> handed_over, answered;
    for (int run = 0; run < runs; ++run) {
        handed_over.push_back(timed_launch({"mailto:someone@example.com"}, runtime));
        if (next_line().empty()) return 1;  // the copy heard of it
        answered.push_back(timed_launch({"--version"}, runtime));
    }
    first->stdin_write.reset();
    (void)first->wait();
    std::filesystem::remove_all(runtime);

    report("second launch, handed over", handed_over);
    report("--version answered", answered);
}
