// The real program from its bundle under Xvfb, with folders of its own: it
// writes its desktop entry and icons at start and ties its window to them
// (window class, icons in several sizes); on a desktop whose status area
// shows nothing, its close button leaves the window within reach; and the
// desktop pieces it can do without (the tray library, a folder for the
// tray icon) it does without.

#include "base/child_process.hpp"
#include "base/file_text.hpp"
#include "gui_fixture.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include <X11/Xatom.h>
#include <gdk/gdkx.h>  // last: Xlib's macros clash with other headers

namespace velmorant {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_text(const fs::path& path) { return read_file(path).value_or(""); }

template <class Predicate>
bool wait_for(Predicate done, std::chrono::seconds timeout = 40s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        g_usleep(20000);  // another process is being watched
    }
    return true;
}

// The program with a private HOME, data, configuration, cache and runtime
// folder; its standard error is kept.
class Program {
public:
    // `prepare` runs on the private folders before the start; `shell` (a
    // command of sh) runs before the program, in a mount namespace of its own.
    explicit Program(const std::function<void(Program&)>& prepare = nullptr, const std::string& shell = {}) {
        for (const char* folder : {"home", "data", "config", "cache", "runtime"}) fs::create_directories(at(folder));
        fs::permissions(at("runtime"), fs::perms::owner_all);
        if (prepare) prepare(*this);
        std::string program = VELMORANT_BUNDLE "/Contents/MacOS/velmorant";
        std::vector<std::string> args;
        if (!shell.empty()) {
            args = {"--mount", "--", "/bin/sh", "-c", shell + " && exec \"$0\"", program};
            program = "/usr/bin/unshare";
        }
        auto started = spawn_process({.program = program,
                                      .args = args,
                                      .env = {{"HOME", at("home")},
                                              {"XDG_DATA_HOME", at("data")},
                                              {"XDG_CONFIG_HOME", at("config")},
                                              {"XDG_CACHE_HOME", at("cache")},
                                              {"XDG_RUNTIME_DIR", at("runtime")},
                                              {"VELMORANT_UPDATE", "off"}},
                                      .pipe_stdin = false,
                                      .pipe_stdout = false,
                                      .pipe_stderr = true});
        if (!started) throw std::runtime_error(started.error());
        child_ = std::move(*started);
        fcntl(child_.stderr_read.get(), F_SETFL, O_NONBLOCK);
    }
    ~Program() {
        (void)child_.signal(SIGTERM);
        if (!wait_for([this] { return ended(); }, 20s)) (void)child_.signal(SIGKILL);
        (void)child_.wait();
        fs::remove_all(root_);
    }

    std::string at(const std::string& relative) const { return root_ + "/" + relative; }
    pid_t pid() const { return child_.pid; }

    const std::string& said() {
        char buffer[4096];
        for (ssize_t n; (n = read(child_.stderr_read.get(), buffer, sizeof buffer)) > 0;)
            said_.append(buffer, size_t(n));
        return said_;
    }

    bool ended() {
        said();
        auto status = child_.try_wait();
        return status && *status;
    }

    // Its window once mapped: the X window id, or empty.
    std::string window() const {
        std::string found = gui::command_output("xdotool search --onlyvisible --pid " + std::to_string(child_.pid));
        return found.substr(0, found.find('\n'));
    }

private:
    std::string root_ = [] {
        std::string folder = fs::temp_directory_path() / "velmorant-entry-XXXXXX";
        if (!mkdtemp(folder.data())) throw std::runtime_error("cannot make a folder");
        return folder;
    }();
    ChildProcess child_;
    std::string said_;
};

// The sizes of the window's icons (_NET_WM_ICON: width, height, pixels, …).
std::set<std::string> icon_sizes(Display* x, ::Window id) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::set<std::string> sizes;
    if (XGetWindowProperty(x, id, XInternAtom(x, "_NET_WM_ICON", False), 0, 1 << 24, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) != Success ||
        !data)
        return sizes;
    const auto* values = reinterpret_cast<const unsigned long*>(data);  // format 32 comes as longs
    for (unsigned long at = 0; at + 2 <= count;) {
        unsigned long width = values[at], height = values[at + 1];
        sizes.insert(std::to_string(width) + "x" + std::to_string(height));
        at += 2 + width * height;
    }
    XFree(data);
    return sizes;
}

TEST(DesktopPiecesGui, TheBundleWritesItsEntryAndIconsAndItsWindowCarriesTheirNames) {
    Program program;
    std::string entry_file = program.at("data/applications/app.velmorant.desktop.desktop");
    ASSERT_TRUE(wait_for([&] { return fs::exists(entry_file) || program.ended(); })) << program.said();
    std::string entry = read_text(entry_file);
    EXPECT_NE(entry.find("\nStartupWMClass=app.velmorant.desktop\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nIcon=app.velmorant.desktop\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nTryExec=" VELMORANT_BUNDLE "/Contents/MacOS/velmorant\n"), std::string::npos) << entry;
    for (const char* size : {"32x32", "128x128", "256x256"}) {
        std::string icon =
            read_text(program.at(std::string("data/icons/hicolor/") + size + "/apps/app.velmorant.desktop.png"));
        EXPECT_EQ(icon.substr(0, 8), "\x89PNG\r\n\x1a\n") << size;
    }

    std::string window;
    ASSERT_TRUE(wait_for([&] { return !(window = program.window()).empty() || program.ended(); })) << program.said();
    ASSERT_FALSE(window.empty()) << program.said();
    // The desktop matches the window to the entry by its class.
    ASSERT_TRUE(gui::start_gtk());
    Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    ::Window id = std::stoul(window);
    XClassHint hint{};
    ASSERT_TRUE(XGetClassHint(x, id, &hint));
    EXPECT_STREQ(hint.res_name, "app.velmorant.desktop");
    EXPECT_STREQ(hint.res_class, "app.velmorant.desktop");
    XFree(hint.res_name);
    XFree(hint.res_class);
    EXPECT_EQ(icon_sizes(x, id), (std::set<std::string>{"32x32", "128x128"}));
}

// No status-notifier host runs on the test's bus: the program says so once,
// and its close button minimizes the window instead of hiding it, so the
// program stays in reach; it keeps running.
TEST(DesktopPiecesGui, WithoutAStatusAreaTheCloseButtonKeepsTheWindowInReach) {
    Program program;
    std::string window;
    ASSERT_TRUE(wait_for([&] { return !(window = program.window()).empty() || program.ended(); })) << program.said();
    ASSERT_FALSE(window.empty()) << program.said();
    ASSERT_TRUE(wait_for([&] {
        return program.said().find("no status-notifier host runs") != std::string::npos || program.ended();
    })) << program.said();
    ASSERT_FALSE(program.ended()) << program.said();

    // The window manager's close request, as the close button sends it.
    int status = -1;
    ASSERT_TRUE(
        g_spawn_command_line_sync(("xdotool windowfocus --sync " + window + " key --clearmodifiers ctrl+w").c_str(),
                                  nullptr, nullptr, &status, nullptr));
    ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr));
    ASSERT_TRUE(wait_for([&] {
        return program.said().find("window minimized; Velmorant keeps running") != std::string::npos || program.ended();
    })) << program.said();
    EXPECT_FALSE(program.ended());
    EXPECT_EQ(program.said().find("window closed"), std::string::npos) << program.said();
    // Not hidden: still mapped, for the window manager to iconify.
    EXPECT_EQ(program.window(), window);
}

// The tray library is opened when the item is made, so it may be missing;
// a folder for the item's icon may be impossible to make. Either way the
// program says so once and runs on without the item.
TEST(DesktopPiecesGui, WithoutTheTrayLibraryOrAFolderForItsIconTheProgramRunsOn) {
    std::string library = fs::canonical("/usr/lib/x86_64-linux-gnu/libayatana-appindicator3.so.1");
    struct Case {
        const char* what;
        std::function<void(Program&)> prepare;
        std::string shell;
        const char* said;
    } cases[] = {
        {"no tray library", nullptr, "mount --bind /dev/null " + library, "libayatana-appindicator3.so.1"},
        {"no folder for the icon",
         [](Program& program) { std::ofstream(program.at("runtime/velmorant")) << "a file in the way"; }, "",
         "cannot make the folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Program program(c.prepare, c.shell);
        std::string window;
        ASSERT_TRUE(wait_for([&] {
            return program.said().find("shows no status-bar item") != std::string::npos || program.ended();
        })) << program.said();
        ASSERT_TRUE(wait_for([&] { return !(window = program.window()).empty() || program.ended(); }))
            << program.said();
        // Time for a late failure to end it.
        g_usleep(1'000'000);
        EXPECT_FALSE(program.ended()) << program.said();
        const std::string& said = program.said();
        EXPECT_EQ(said.find("Failed to setup app"), std::string::npos) << said;
        size_t line = said.find("Velmorant shows no status-bar item: ");
        ASSERT_NE(line, std::string::npos) << said;
        EXPECT_NE(said.substr(line, said.find('\n', line) - line).find(c.said), std::string::npos) << said;
        EXPECT_EQ(said.find("shows no status-bar item", said.find('\n', line)), std::string::npos)
            << "said once: " << said;
    }
}

}  // namespace
}  // namespace velmorant
