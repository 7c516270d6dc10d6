// The real program under Xvfb with a status-notifier host on the session
// bus: its status item registers, shows the envelope and its four entries,
// and "Quit Velmorant" ends the program with status 0 and stops the backend.

#include "../support/private_home.hpp"
#include "../support/process_tree.hpp"
#include "base/child_process.hpp"
#include "fake_status_host.hpp"
#include "gui_fixture.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gdk/gdkx.h>  // last: Xlib's macros clash with other headers

namespace velmorant {
namespace {

using testing::children_of;
using testing::ExportedEntry;
using testing::FakeStatusHost;
using testing::is_alive;

class RunningProgram {
public:
    // In a HOME and runtime folder of its own, so its single-instance socket
    // and icon files meet no other copy and its data stays out of the user's.
    explicit RunningProgram(const testing::PrivateHome& home) {
        auto started = spawn_process({.program = VELMORANT_BUNDLE "/Contents/MacOS/velmorant",
                                      .args = {},
                                      .env = home.env(),
                                      .pipe_stdin = false,
                                      .pipe_stdout = false,
                                      .pipe_stderr = true});
        if (!started) throw std::runtime_error(started.error());
        child_ = std::move(*started);
        fcntl(child_.stderr_read.get(), F_SETFL, O_NONBLOCK);
    }

    ~RunningProgram() {
        if (!status_) {
            (void)child_.signal(SIGKILL);
            (void)child_.wait();
        }
    }

    pid_t pid() const { return child_.pid; }
    void terminate() { (void)child_.signal(SIGTERM); }

    // Reads what it said so far; true once it has ended.
    bool ended() {
        read_stderr();
        if (!status_) {
            auto status = child_.try_wait();
            if (status && *status) status_ = **status;
        }
        if (status_) read_stderr();
        return status_.has_value();
    }

    std::optional<int> status() const { return status_; }
    const std::string& said() const { return said_; }

private:
    void read_stderr() {
        char buffer[4096];
        for (ssize_t n; (n = read(child_.stderr_read.get(), buffer, sizeof buffer)) > 0;)
            said_.append(buffer, size_t(n));
    }

    ChildProcess child_;
    std::optional<int> status_;
    std::string said_;
};

size_t count(const std::string& text, const std::string& part) {
    size_t found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
    return found;
}

// Polls until `done` holds; false after `timeout`.
template <class Predicate>
bool wait_for(Predicate done, std::chrono::seconds timeout = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        g_usleep(10000);  // nothing to serve here; polls another process
    }
    return true;
}

// A template image is a mask: the item's icon is symbolic, so a panel draws
// it in its own text colour, dark on a light panel and light on a dark one.
void expect_tinted_envelope(const std::string& folder, const std::string& name) {
    ASSERT_TRUE(gui::start_gtk());
    auto theme = GObjectRef<GtkIconTheme>::adopt(gtk_icon_theme_new());
    const char* path[] = {folder.c_str()};
    gtk_icon_theme_set_search_path(theme.get(), path, 1);
    for (GdkRGBA panel_text : {GdkRGBA{0, 0, 0, 1}, GdkRGBA{1, 1, 1, 1}}) {
        SCOPED_TRACE(panel_text.red);
        auto info = GObjectRef<GtkIconInfo>::adopt(
            gtk_icon_theme_lookup_icon(theme.get(), name.c_str(), 44, GTK_ICON_LOOKUP_FORCE_SIZE));
        ASSERT_TRUE(info) << folder << "/" << name;
        ASSERT_TRUE(gtk_icon_info_is_symbolic(info.get()));
        auto icon = GObjectRef<GdkPixbuf>::adopt(
            gtk_icon_info_load_symbolic(info.get(), &panel_text, nullptr, nullptr, nullptr, nullptr, nullptr));
        ASSERT_TRUE(icon);
        ASSERT_EQ(gdk_pixbuf_get_width(icon.get()), 44);
        int drawn = 0, other_colour = 0;
        for (int y = 0; y < 44; ++y) {
            for (int x = 0; x < 44; ++x) {
                const guchar* pixel =
                    gdk_pixbuf_get_pixels(icon.get()) + y * gdk_pixbuf_get_rowstride(icon.get()) + x * 4;
                if (pixel[3] < 128) continue;
                ++drawn;
                other_colour += std::abs(pixel[0] - int(panel_text.red * 255)) > 8;
            }
        }
        EXPECT_GT(drawn, 100);
        EXPECT_EQ(other_colour, 0);
    }
}

// The icon files the program wrote for its status item.
std::vector<std::string> icon_files(const std::filesystem::path& runtime_dir) {
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(runtime_dir / "velmorant", error)) {
        if (entry.path().filename().string().starts_with("status-")) files.push_back(entry.path());
    }
    return files;
}

TEST(StatusItemGui, QuitVelmorantEndsTheProgramWithStatusZeroAndStopsTheBackend) {
    FakeStatusHost host;
    testing::PrivateHome home;
    RunningProgram program(home);
    ASSERT_TRUE(host.pump_until([&] { return host.has_item() || program.ended(); })) << program.said();
    ASSERT_TRUE(host.has_item()) << "the program ended first: " << program.said();

    EXPECT_EQ(host.item_text_property("Id"), "velmorant");
    EXPECT_EQ(host.item_text_property("Title"), "Velmorant");

    std::string icon_folder = host.item_text_property("IconThemePath"), icon = host.item_text_property("IconName");
    expect_tinted_envelope(icon_folder, icon);
    // Hosts not drawn by GTK take the SVG beside it.
    testing::TempFolder svg_only;
    std::filesystem::copy_file(icon_folder + "/" + icon + ".svg", svg_only.path() / (icon + ".svg"));
    expect_tinted_envelope(svg_only.path(), icon);

    std::vector<ExportedEntry> entries = host.menu_entries();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].label, "Open Velmorant");
    EXPECT_EQ(entries[1].label, "Check for Updates…");
    EXPECT_EQ(entries[2].type, "separator");
    EXPECT_EQ(entries[3].label, "Quit Velmorant");

    std::vector<pid_t> backend;
    ASSERT_TRUE(host.pump_until([&] { return !(backend = children_of(program.pid())).empty() || program.ended(); }))
        << "the backend did not start";
    ASSERT_FALSE(program.status()) << program.said();

    host.click(entries[3].id);
    ASSERT_TRUE(host.pump_until([&] { return program.ended(); })) << program.said();
    ASSERT_TRUE(WIFEXITED(*program.status()));
    EXPECT_EQ(WEXITSTATUS(*program.status()), 0);
    EXPECT_EQ(count(program.said(), "Velmorant is quitting\n"), 1u) << program.said();
    EXPECT_EQ(count(program.said(), "no status-notifier host"), 0u) << program.said();
    EXPECT_EQ(icon_files(home.runtime()), std::vector<std::string>{});
    // Stopped by the exit path, or, when the quit came while it was still
    // being started, by its lifeline closing with the program.
    for (pid_t pid : backend) {
        EXPECT_TRUE(wait_for([pid] { return !is_alive(pid); })) << "backend process " << pid << " still runs";
    }
}

// Whether the process has a library whose file name begins with `name` loaded.
bool maps_library(pid_t pid, std::string_view name) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.find("/" + std::string(name)) != std::string::npos) return true;
    }
    return false;
}

// Without a host the item falls back to a tray icon drawn in the process,
// which must not pull in an SVG renderer for one small mask. Nor does a
// program at rest hold the libraries that only verifying and installing a
// downloaded update use.
TEST(StatusItemGui, WithoutAHostTheProgramRunsAndSaysSoOnce) {
    testing::PrivateHome home;
    RunningProgram program(home);
    ASSERT_TRUE(wait_for([&] { return program.ended() || count(program.said(), "status-notifier host") > 0; }));
    ASSERT_FALSE(program.status()) << program.said();
    for (std::string_view library : {"librsvg", "libarchive", "libsodium"})
        EXPECT_FALSE(maps_library(program.pid(), library)) << library;
    program.terminate();
    ASSERT_TRUE(wait_for([&] { return program.ended(); }));
    ASSERT_TRUE(WIFEXITED(*program.status()));
    EXPECT_EQ(WEXITSTATUS(*program.status()), 0);
    EXPECT_EQ(count(program.said(), "Velmorant shows no status-bar item: no status-notifier host runs\n"), 1u)
        << program.said();
    EXPECT_EQ(icon_files(home.runtime()), std::vector<std::string>{});
}

// A panel that comes up just after the program shows the item: the program
// does not say beforehand that nothing will.
TEST(StatusItemGui, AHostThatComesUpJustAfterTheStartShowsTheItemWithoutAFalseLine) {
    testing::PrivateHome home;
    RunningProgram program(home);
    ASSERT_TRUE(wait_for([&] { return program.ended() || count(program.said(), "Velmorant window shows") > 0; }));
    auto started = std::chrono::steady_clock::now();
    FakeStatusHost host;
    ASSERT_TRUE(host.pump_until([&] { return host.has_item() || program.ended(); })) << program.said();
    ASSERT_TRUE(host.has_item()) << program.said();
    // Past the time the program gives a panel to come up.
    host.pump_until([&] { return std::chrono::steady_clock::now() - started > std::chrono::seconds(7); });
    EXPECT_EQ(count(program.said(), "no status-notifier host"), 0u) << program.said();
    program.terminate();
    ASSERT_TRUE(host.pump_until([&] { return program.ended(); }));
}

// A panel with a system tray but no status-notifier host still shows the
// item (in its tray), so the program does not claim otherwise.
TEST(StatusItemGui, WithATrayButNoHostTheProgramDoesNotSayItShowsNoItem) {
    ASSERT_TRUE(gui::start_gtk());
    GtkWidget* tray = gtk_invisible_new();
    gtk_widget_realize(tray);
    GdkScreen* screen = gdk_screen_get_default();
    std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
    ASSERT_TRUE(gtk_selection_owner_set(tray, gdk_atom_intern(selection.c_str(), FALSE), GDK_CURRENT_TIME));

    testing::PrivateHome home;
    RunningProgram program(home);
    ASSERT_TRUE(
        gui::pump_until([&] { return program.ended() || count(program.said(), "Velmorant window shows") > 0; }));
    // Past the time the program gives a panel to come up.
    gui::pump_until([] { return false; }, std::chrono::seconds(7));
    EXPECT_EQ(count(program.said(), "no status-notifier host"), 0u) << program.said();
    program.terminate();
    ASSERT_TRUE(gui::pump_until([&] { return program.ended(); }));
    gtk_widget_destroy(tray);
}

}  // namespace
}  // namespace velmorant
