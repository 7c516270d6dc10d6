// The whole program with its demo backend on the test display: the backend's
// page, the failure page once the backend dies, "Try again", and a clean quit.

#include "../support/detached_thread.hpp"
#include "base/child_process.hpp"
#include "base/line_reader.hpp"
#include "gtk/gobject_holders.hpp"
#include "gui_fixture.hpp"

#include "../support/private_home.hpp"
#include "../support/process_tree.hpp"
#include "../support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/wait.h>

namespace velmorant::gui {
namespace {

// The program's standard error, line by line, read on a thread of its own
// (the stream lasts as long as any of the program's children holds it).
class ProgramOutput {
public:
    explicit ProgramOutput(UniqueFd stream) {
        testing::spawn_detached([lines = lines_, stream = std::make_shared<UniqueFd>(std::move(stream))] {
            for_each_utf8_line(stream->get(), [&](std::string& line) {
                std::lock_guard lock(lines->mutex);
                lines->all.push_back(line);
            });
        });
    }

    // Waits until `count` lines have been `line`.
    bool wait_for(const std::string& line, size_t count = 1, std::chrono::milliseconds timeout = 60s) const {
        return pump_until([&] { return seen(line) >= count; }, timeout);
    }

    size_t seen(const std::string& line) const {
        std::lock_guard lock(lines_->mutex);
        return static_cast<size_t>(std::ranges::count(lines_->all, line));
    }

    size_t seen_starting(std::string_view start) const {
        std::lock_guard lock(lines_->mutex);
        return static_cast<size_t>(
            std::ranges::count_if(lines_->all, [&](const std::string& line) { return line.starts_with(start); }));
    }

    std::string text() const {
        std::lock_guard lock(lines_->mutex);
        std::string all;
        for (const std::string& line : lines_->all) all += line + "\n";
        return all;
    }

private:
    struct Lines {
        std::mutex mutex;
        std::vector<std::string> all;
    };
    std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
};

// Stops the program if the test ends early.
struct RunningProgram {
    ChildProcess child;
    std::optional<int> status;

    std::optional<int> wait(std::chrono::milliseconds timeout) {
        pump_until(
            [&] {
                auto ended = child.try_wait();
                if (ended && *ended) status = **ended;
                return status.has_value();
            },
            timeout);
        return status;
    }

    ~RunningProgram() {
        if (status || child.pid < 0) return;
        (void)child.signal(SIGTERM);
        if (!wait(10s)) {
            (void)child.signal(SIGKILL);
            (void)child.wait();
        }
    }
};

struct Rgb {
    int r, g, b;
    auto operator<=>(const Rgb&) const = default;
};

// The window's inner size; the header bar adds to its height.
constexpr int inner_width = 1440, inner_height = 900;

// What the X server shows of the program's window.
struct Screenshot {
    GObjectRef<GdkPixbuf> pixels;
    GdkRectangle frame{};  // the window's place on the screen

    int width() const { return gdk_pixbuf_get_width(pixels.get()); }
    int height() const { return gdk_pixbuf_get_height(pixels.get()); }
    Rgb at(int x, int y) const {
        const guchar* row = gdk_pixbuf_get_pixels(pixels.get()) + y * gdk_pixbuf_get_rowstride(pixels.get());
        const guchar* p = row + x * gdk_pixbuf_get_n_channels(pixels.get());
        return {p[0], p[1], p[2]};
    }
    // The frame that GTK draws around its own decorations, on each side.
    int border() const { return (width() - inner_width) / 2; }
    // The web view's place: the window's inner size, at the bottom.
    GdkRectangle content() const { return {border(), height() - border() - inner_height, inner_width, inner_height}; }
    // How many colours the page shows (every other pixel looked at).
    size_t page_colours() const {
        GdkRectangle page = content();
        std::set<Rgb> distinct;
        for (int y = page.y; y < page.y + page.height; y += 2) {
            for (int x = page.x; x < page.x + page.width; x += 2) distinct.insert(at(x, y));
        }
        return distinct.size();
    }
    // The middle of the pixels of `colour`, in screen coordinates, when there
    // are at least `least` of them.
    std::optional<Point> centre_of(Rgb colour, int least) const {
        long sum_x = 0, sum_y = 0, count = 0;
        for (int y = 0; y < height(); ++y) {
            for (int x = 0; x < width(); ++x) {
                if (at(x, y) != colour) continue;
                sum_x += x;
                sum_y += y;
                ++count;
            }
        }
        if (count < least) return std::nullopt;
        return Point{frame.x + static_cast<int>(sum_x / count), frame.y + static_cast<int>(sum_y / count)};
    }
    void save(const std::filesystem::path& path) const {
        gdk_pixbuf_save(pixels.get(), path.c_str(), "png", nullptr, nullptr);
    }
};

// The standard output of `command`, or none when it fails.
std::optional<std::string> run(const std::string& command) {
    char* text = nullptr;
    int status = 0;
    bool ran = g_spawn_command_line_sync(command.c_str(), &text, nullptr, &status, nullptr);
    GCharPtr output(text);
    if (!ran || status != 0 || !output) return std::nullopt;
    return output.get();
}

// The program's shown top-level window, found by its process and title.
std::optional<GdkRectangle> window_frame(pid_t pid) {
    auto found = run("xdotool search --onlyvisible --pid " + std::to_string(pid) + " --name '^Velmorant$'");
    if (!found || found->empty()) return std::nullopt;
    std::string id = found->substr(0, found->find('\n'));
    std::istringstream geometry(run("xdotool getwindowgeometry --shell " + id).value_or(""));
    GdkRectangle frame{};
    for (std::string line; std::getline(geometry, line);) {
        auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string key = line.substr(0, equals);
        int value = std::atoi(line.c_str() + equals + 1);
        if (key == "X") frame.x = value;
        if (key == "Y") frame.y = value;
        if (key == "WIDTH") frame.width = value;
        if (key == "HEIGHT") frame.height = value;
    }
    return frame;
}

std::optional<Screenshot> screenshot(pid_t pid) {
    auto frame = window_frame(pid);
    if (!frame || frame->width <= 0 || frame->height <= 0) return std::nullopt;
    GdkPixbuf* pixels =
        gdk_pixbuf_get_from_window(gdk_get_default_root_window(), frame->x, frame->y, frame->width, frame->height);
    if (!pixels) return std::nullopt;
    return Screenshot{GObjectRef<GdkPixbuf>::adopt(pixels), *frame};
}

// Waits until a screenshot satisfies `good`; answers the last one taken.
template <class Good>
std::optional<Screenshot> await_screenshot(pid_t pid, Good good) {
    std::optional<Screenshot> shot;
    pump_until(
        [&] {
            shot = screenshot(pid);
            return shot && good(*shot);
        },
        30s);
    return shot;
}

// The light accent of the failure page's "Try again" button.
constexpr Rgb accent{0x00, 0x71, 0xe3};

// A window of the inner size under its header bar, whose page is painted:
// text, pictures, the page's parts, not one plain colour.
bool shows_a_page(const Screenshot& shot) {
    return shot.width() >= inner_width && shot.border() <= 40 && shot.content().y >= 30 && shot.page_colours() >= 20;
}

void expect_main_window(const Screenshot& shot) {
    EXPECT_EQ((shot.width() - inner_width) % 2, 0);
    EXPECT_LE(shot.border(), 40);
    EXPECT_GE(shot.content().y, shot.border() + 30);  // room for the header bar
    EXPECT_LT(shot.content().y, shot.border() + 100);
    EXPECT_GE(shot.page_colours(), 20u);
}

TEST(EndToEnd, ShowsTheBackendItsFailureAndTryAgain) {
    ASSERT_TRUE(start_gtk());  // the display for screenshots
    testing::TempFolder folder;
    testing::PrivateHome home;

    auto started = spawn_process({.program = std::string(VELMORANT_BUNDLE) + "/Contents/MacOS/velmorant",
                                  .env = home.env(),
                                  .pipe_stdin = false,
                                  .pipe_stdout = false,
                                  .pipe_stderr = true});
    ASSERT_TRUE(started) << started.error();
    ProgramOutput output(std::move(started->stderr_read));
    RunningProgram program{std::move(*started), std::nullopt};
    pid_t pid = program.child.pid;

    // The backend's page.
    auto backend_pages = [&] { return output.seen_starting("Velmorant window shows http://127.0.0.1"); };
    ASSERT_TRUE(pump_until([&] { return backend_pages() >= 1; }, 60s)) << output.text();
    auto backend = await_screenshot(pid, shows_a_page);
    ASSERT_TRUE(backend) << "no window of the program shows";
    backend->save(folder.path() / "backend.png");
    expect_main_window(*backend);

    // The backend dies: the failure page with its reason.
    auto backend_pid = testing::backend_of(pid);
    ASSERT_TRUE(backend_pid) << "no backend runs";
    ASSERT_EQ(kill(*backend_pid, SIGKILL), 0);
    ASSERT_TRUE(output.wait_for("Velmorant window shows velmorant://localhost/index.html (what went wrong)"))
        << output.text();
    auto failed = await_screenshot(
        pid, [](const Screenshot& shot) { return shows_a_page(shot) && shot.centre_of(accent, 500).has_value(); });
    ASSERT_TRUE(failed) << "no window of the program shows";
    failed->save(folder.path() / "failed.png");
    expect_main_window(*failed);
    auto button = failed->centre_of(accent, 500);
    ASSERT_TRUE(button) << "no \"Try again\" button shows";

    // "Try again" brings the backend's page back.
    ASSERT_TRUE(
        run("xdotool mousemove --sync " + std::to_string(button->x) + " " + std::to_string(button->y) + " click 1"));
    ASSERT_TRUE(pump_until([&] { return backend_pages() >= 2; }, 60s)) << output.text();
    EXPECT_TRUE(testing::backend_of(pid));

    // A quit from the desktop ends the program cleanly.
    ASSERT_TRUE(program.child.signal(SIGTERM));
    auto status = program.wait(30s);
    ASSERT_TRUE(status) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_TRUE(output.wait_for("Velmorant is quitting")) << output.text();
}

}  // namespace
}  // namespace velmorant::gui
