// A launch of a tiny application on the simulated desktop with the
// single-instance service. It prints what it sees on standard output:
//   "first" once it runs as the first copy,
//   "second <cwd> <arg>|<arg>|…" for each later launch handed to it,
//   "opened <url>|<url>|…" for each opened-URLs event.
// It ends with status 0 when its standard input closes; with PROBE_STOP_WHEN
// set to a path, it prints "quitting" at its exit event, its exit waits after
// the loop has ended until that file exists (as a backend's stop takes its
// time), and it prints "stopped" at its end.

#include "../../support/detached_thread.hpp"
#include "base/log.hpp"
#include "config/app_context.hpp"
#include "runtime/app.hpp"
#include "sim/sim_platform.hpp"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

using namespace velmorant;

namespace {

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts) out += (out.empty() ? "" : "|") + part;
    return out;
}

}  // namespace

int main() {
    SimPlatform platform(SimPlatform::ClockKind::System);
    AppBuilder builder;
    builder.single_instance([](const AppHandle&, const std::vector<std::string>& args, const std::string& cwd) {
        print_line("second " + cwd + " " + joined(args));
    });
    builder.setup([](const AppHandle& app) -> std::expected<void, std::string> {
        print_line("first");
        testing::spawn_detached([app] {
            char byte;
            while (::read(STDIN_FILENO, &byte, 1) > 0) {}
            app.exit(0);
        });
        return {};
    });
    auto built = builder.build(platform, build_app_context());
    if (!built) return 2;
    return built->run([](const AppHandle& app, const RunEvent& event) {
        if (event.kind == RunEvent::Kind::OpenedUrls) print_line("opened " + joined(event.urls));
        const char* stop_when = std::getenv("PROBE_STOP_WHEN");
        if (event.kind == RunEvent::Kind::Exit && stop_when) {
            print_line("quitting");
            app.spawn_awaited("stop", [stop_when = std::string(stop_when)] {
                while (::access(stop_when.c_str(), F_OK) != 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                print_line("stopped");
            });
        }
    });
}
