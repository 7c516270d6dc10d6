// The pop-down on a Wayland desktop: a headless compositor that offers the
// layer-shell protocol (sway), a screenshot of its output (grim) and input
// from a virtual pointer; and one that does not (weston). Each test runs
// itself again as a Wayland client of its compositor.

#include "../support/sample_news.hpp"
#include "base/child_process.hpp"
#include "gtk/display_backend.hpp"
#include "gui_fixture.hpp"
#include "notch/notch_panel.hpp"
#include "notch/notch_phases.hpp"
#include "runtime/main_window_service.hpp"

#include <gdk/gdkwayland.h>
#include <gtest/gtest.h>
#include <wayland-client.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace velmorant::gui {
namespace {

using testing::sample_news;

// Each test checks this variable to choose its half: without it, the test is the parent that
// starts a compositor, and with it, the test is the Wayland client that runs the checks.
constexpr const char* child_variable = "VELMORANT_WAYLAND_CHILD";
// Used as both the uid and the gid for chown; the setpriv arguments spell out the same number.
constexpr uid_t nobody = 65534;

// The compositor refuses to run as root; as root the test runs it as nobody.
class HeadlessSway {
public:
    // `outputs` screens side by side, 1280 x 800 each.
    explicit HeadlessSway(int outputs = 1) {
        // mkdtemp fills in the X's in place. The folder becomes the compositor's XDG_RUNTIME_DIR,
        // so its sockets appear in it. If mkdtemp fails, folder_ stays empty, socket() finds
        // nothing and the test skips.
        char folder[] = "/tmp/velmorant-wayland-XXXXXX";
        if (!mkdtemp(folder)) return;
        folder_ = folder;
        {
            std::ofstream config(folder_ + "/config");
            // One line per output. For example, outputs = 2 writes HEADLESS-1 at position 0 0 and
            // HEADLESS-2 at position 1280 0. The second-output test relies on that x of 1280.
            for (int i = 0; i < outputs; ++i) {
                config << "output HEADLESS-" << i + 1 << " resolution 1280x800 position " << i * 1280 << " 0\n";
            }
            config << "xwayland disable\n";
        }
        std::vector<std::string> args;
        std::string program = "/usr/bin/sway";
        // As root, the folder and its config are handed to nobody, and sway runs through setpriv
        // under nobody's uid and gid with no supplementary groups.
        if (geteuid() == 0) {
            // If the chown fails, sway is never spawned, so socket() stays empty and the test
            // skips.
            if (chown(folder, nobody, nobody) != 0) return;
            chown((folder_ + "/config").c_str(), nobody, nobody);
            program = "/usr/bin/setpriv";
            args = {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/sway"};
        }
        // Appended after any setpriv arguments, so -c reaches sway itself.
        args.insert(args.end(), {"-c", folder_ + "/config"});
        // WAYLAND_DISPLAY and DISPLAY are emptied so that sway does not open a window on the
        // test's own display. The output count goes both into the config and into
        // WLR_HEADLESS_OUTPUTS.
        auto started = spawn_process({.program = program,
                                      .args = args,
                                      .env = {{"XDG_RUNTIME_DIR", folder_},
                                              {"WLR_BACKENDS", "headless"},
                                              {"WLR_HEADLESS_OUTPUTS", std::to_string(outputs)},
                                              {"WLR_LIBINPUT_NO_DEVICES", "1"},
                                              {"WLR_RENDERER", "pixman"},
                                              {"WAYLAND_DISPLAY", ""},
                                              {"DISPLAY", ""}},
                                      .pipe_stdin = false,
                                      .pipe_stdout = false,
                                      .pipe_stderr = true});
        if (!started) return;
        sway_ = std::move(*started);
        // Polls for up to 100 × 50 ms = 5 s until both sockets exist.
        for (int i = 0; i < 100 && socket().empty(); ++i) usleep(50'000);
    }
    ~HeadlessSway() {
        // sway is stopped and reaped before its folder, with the sockets in it, is removed.
        if (sway_.pid > 0) {
            (void)sway_.signal(SIGTERM);
            (void)sway_.wait();
        }
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
    }
    HeadlessSway(const HeadlessSway&) = delete;
    HeadlessSway& operator=(const HeadlessSway&) = delete;

    const std::string& folder() const { return folder_; }
    // Its control socket, once it listens.
    std::string socket() const {
        std::error_code error;
        // The error_code overload makes an empty or missing folder give an empty loop instead of
        // an exception.
        for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
            std::string name = entry.path().filename();
            // The compositor counts as ready only when both the IPC socket and the Wayland socket
            // wayland-1 exist. The full path is returned for SWAYSOCK.
            if (name.starts_with("sway-ipc.") && std::filesystem::exists(folder_ + "/wayland-1")) return entry.path();
        }
        return {};
    }

private:
    ChildProcess sway_;
    std::string folder_;
};

// The wlroots virtual-pointer protocol, declared here as its XML says: a
// pointer of the test's own, which the compositor adds to its seat.
extern const wl_interface virtual_pointer_interface;
// The order of these types follows the "?on" signature: a nullable seat object, then the new
// virtual pointer.
const wl_interface* manager_request_types[] = {&wl_seat_interface, &virtual_pointer_interface};
const wl_message manager_requests[] = {{"create_virtual_pointer", "?on", manager_request_types},
                                       {"destroy", "", nullptr}};
// Version 1, two requests, and no events.
const wl_interface manager_interface{"zwlr_virtual_pointer_manager_v1", 1, 2, manager_requests, 0, nullptr};
// Five entries cover the longest signature, motion_absolute with its five arguments; none of the
// pointer's arguments is an object.
const wl_interface* no_types[] = {nullptr, nullptr, nullptr, nullptr, nullptr};
const wl_message pointer_requests[] = {{"motion", "uff", no_types},   {"motion_absolute", "uuuuu", no_types},
                                       {"button", "uuu", no_types},   {"axis", "uuf", no_types},
                                       {"frame", "", no_types},       {"axis_source", "u", no_types},
                                       {"axis_stop", "uu", no_types}, {"axis_discrete", "uufi", no_types},
                                       {"destroy", "", no_types}};
// Nine requests, in opcode order; PointerRequest indexes into this table.
const wl_interface virtual_pointer_interface{"zwlr_virtual_pointer_v1", 1, 9, pointer_requests, 0, nullptr};

// Each value is an index into pointer_requests: 1 is "motion_absolute", 2 is "button" and 4 is
// "frame".
enum PointerRequest : uint32_t { motion_absolute = 1, button = 2, frame = 4 };
constexpr uint32_t left_button = 0x110;  // BTN_LEFT

class VirtualPointer {
public:
    // wl_display_connect(nullptr) uses WAYLAND_DISPLAY from the environment. If it fails, every
    // proxy stays null and ready() is false.
    VirtualPointer() : display_(wl_display_connect(nullptr)) {
        if (!display_) return;
        wl_registry* registry = wl_display_get_registry(display_);
        // The lambdas capture nothing, so they can be plain function pointers in a static
        // listener; `self` carries the object instead.
        static const wl_registry_listener listener{
            [](void* self, wl_registry* announcing, uint32_t name, const char* interface, uint32_t) {
                auto* pointer = static_cast<VirtualPointer*>(self);
                std::string_view wanted = interface;
                // Only the first announced seat is bound.
                if (wanted == "wl_seat" && !pointer->seat_) {
                    pointer->seat_ = wl_registry_bind(announcing, name, &wl_seat_interface, 1);
                } else if (wanted == manager_interface.name) {
                    pointer->manager_ = wl_registry_bind(announcing, name, &manager_interface, 1);
                }
            },
            [](void*, wl_registry*, uint32_t) {}};
        wl_registry_add_listener(registry, &listener, this);
        // The roundtrip ensures every global has been announced and bound before the null checks
        // below.
        wl_display_roundtrip(display_);
        wl_registry_destroy(registry);
        if (!seat_ || !manager_) return;
        // Opcode 0 is create_virtual_pointer. The nullptr fills the new-id slot of the signature.
        pointer_ = wl_proxy_marshal_constructor(static_cast<wl_proxy*>(manager_), 0, &virtual_pointer_interface, seat_,
                                                nullptr);
        // Waits until the compositor has created the device, so the first motion is not sent to a
        // pointer it has not made yet.
        wl_display_roundtrip(display_);
    }
    ~VirtualPointer() {
        // Proxies are destroyed in the reverse order of their creation, and the display is
        // disconnected last.
        if (pointer_) wl_proxy_destroy(static_cast<wl_proxy*>(pointer_));
        if (manager_) wl_proxy_destroy(static_cast<wl_proxy*>(manager_));
        if (seat_) wl_proxy_destroy(static_cast<wl_proxy*>(seat_));
        if (display_) wl_display_disconnect(display_);
    }
    VirtualPointer(const VirtualPointer&) = delete;
    VirtualPointer& operator=(const VirtualPointer&) = delete;

    bool ready() const { return pointer_ != nullptr; }
    // x and y are read against the extent (width × height). Passing the output's own size, as the
    // test does, makes them plain output pixels. The timestamp goes up by one on each request.
    void move_to(int x, int y, int width, int height) { send(motion_absolute, ++time_, x, y, width, height); }
    // Button state 1 presses and 0 releases, as two separate frames.
    void click() {
        send(button, ++time_, left_button, 1);
        send(button, ++time_, left_button, 0);
    }

private:
    // Each argument is cast to uint32_t to match the "u" signatures. Every request is followed by
    // a frame, which closes the event group, and by a roundtrip, so the compositor has handled it
    // before the call returns.
    template <class... Args>
    void send(PointerRequest request, Args... args) {
        wl_proxy_marshal(static_cast<wl_proxy*>(pointer_), request, static_cast<uint32_t>(args)...);
        wl_proxy_marshal(static_cast<wl_proxy*>(pointer_), frame);
        wl_display_roundtrip(display_);
    }

    wl_display* display_;
    void* seat_ = nullptr;
    void* manager_ = nullptr;
    void* pointer_ = nullptr;
    uint32_t time_ = 0;
};

// Weston offers no layer shell.
class HeadlessWeston {
public:
    HeadlessWeston() {
        // As with sway, this folder is the compositor's XDG_RUNTIME_DIR and is removed with it.
        char folder[] = "/tmp/velmorant-weston-XXXXXX";
        if (!mkdtemp(folder)) return;
        folder_ = folder;
        // The socket is named wayland-1, which matches the WAYLAND_DISPLAY that run_as_client_of
        // gives the child.
        auto started = spawn_process({.program = "/usr/bin/weston",
                                      .args = {"--backend=headless-backend.so", "--socket=wayland-1", "--idle-time=0"},
                                      .env = {{"XDG_RUNTIME_DIR", folder_}, {"WAYLAND_DISPLAY", ""}, {"DISPLAY", ""}},
                                      .pipe_stdin = false,
                                      .pipe_stdout = true,
                                      .pipe_stderr = true});
        if (!started) return;
        weston_ = std::move(*started);
        // Polls for up to 5 s until the lock file appears.
        for (int i = 0; i < 100 && !listening(); ++i) usleep(50'000);
    }
    ~HeadlessWeston() {
        if (weston_.pid > 0) {
            (void)weston_.signal(SIGTERM);
            (void)weston_.wait();
        }
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
    }
    HeadlessWeston(const HeadlessWeston&) = delete;
    HeadlessWeston& operator=(const HeadlessWeston&) = delete;

    const std::string& folder() const { return folder_; }
    // Readiness is taken from the lock file that is created beside the wayland-1 socket.
    bool listening() const { return std::filesystem::exists(folder_ + "/wayland-1.lock"); }

private:
    ChildProcess weston_;
    std::string folder_;
};

// Runs the current test again in a child process, as a client of the
// compositor in `runtime_folder`, with GTK free to choose its backend; the
// child's checks fail the test through its exit status.
void run_as_client_of(const std::string& runtime_folder, std::vector<std::pair<std::string, std::string>> env) {
    // Only the running test is re-run. For example, the first test's filter is
    // "--gtest_filter=NotchWayland.ThePopDownHangsFromTheTopCentreAndTakesHoverAndClicks".
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    // The test binary's own path, so that the child is this same program.
    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    // The empty GDK_BACKEND tells the child to unset it, which leaves the choice of backend to the
    // program. DISPLAY is not set here, so the child inherits the test's X display.
    env.insert(env.end(), {{child_variable, "1"},
                           {"XDG_RUNTIME_DIR", runtime_folder},
                           {"WAYLAND_DISPLAY", "wayland-1"},
                           {"GDK_BACKEND", ""}});
    auto child = spawn_process({.program = self,
                                .args = {filter},
                                .env = std::move(env),
                                .pipe_stdin = false,
                                .pipe_stdout = false,
                                .pipe_stderr = false});
    // ASSERT in a void function returns early, so the parent does not wait on a child that was
    // never started.
    ASSERT_TRUE(child);
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0) << "the Wayland client's checks (its output is above)";
}

// In the child: the program chooses the backend as it does for a user (an
// empty GDK_BACKEND from the parent means none), before GTK starts.
void leave_the_backend_to_the_program() {
    // Only an empty value is removed; a non-empty GDK_BACKEND is left in place for
    // choose_display_backend to see.
    const char* backend = std::getenv("GDK_BACKEND");
    if (backend && !*backend) unsetenv("GDK_BACKEND");
    choose_display_backend();
}

bool run_quietly(const std::string& command) {
    int status = 0;
    // Neither stdout nor stderr is captured. The result is true only when the command could be
    // spawned and its wait status is 0.
    return g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, nullptr) && status == 0;
}

// record_open is the main window's open handler; each call appends the mail's id here.
std::vector<uint64_t> opened_mail;

void record_open(const AppHandle&, std::string_view, uint64_t id, std::string_view) { opened_mail.push_back(id); }

// Black pixels of the card in a screenshot of the compositor's output.
int dark_pixels(GdkPixbuf* shot, int x0, int y0, int width, int height) {
    int dark = 0;
    for (int y = y0; y < y0 + height; ++y) {
        for (int x = x0; x < x0 + width; ++x) {
            const guchar* p =
                gdk_pixbuf_get_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot) + x * gdk_pixbuf_get_n_channels(shot);
            dark += p[0] + p[1] + p[2] < 30;
        }
    }
    return dark;
}

// The client's half: placement by pixels, then hover and a click.
void run_as_wayland_client() {
    // This must run before GuiApp, because the backend is chosen before GTK starts.
    leave_the_backend_to_the_program();
    ASSERT_TRUE(wayland_offers_layer_shell());
    GuiApp app([](AppBuilder& builder, AppContext&) {
        builder.manage(std::make_shared<MainWindowService>(MainWindowService{.label = "main", .open = record_open}));
        builder.manage(std::make_shared<NotchCell>());
    });
    NotchCell& cell = app.handle().state<NotchCell>();
    // Confirms that the program picked Wayland and not an X fallback.
    ASSERT_TRUE(GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default()));
    News news = sample_news();
    app.handle().post_to_main([handle = app.handle(), news] { show_news_on_main_thread(handle, news); });
    // The news is shown on the main thread, so the loop is pumped until the cell reports the Open
    // phase.
    ASSERT_TRUE(pump_until([&] { return cell.state && cell.state->phase == NotchPhase::Open; }, 30s));
    // The predicate is never true, so the loop simply runs 700 ms longer before the screenshot.
    pump_until([] { return false; }, 700ms);

    // The screenshot goes into the compositor's folder, which is removed with it.
    std::string shot_path = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/shot.png";
    ASSERT_TRUE(run_quietly("grim " + shot_path));
    auto shot = GObjectRef<GdkPixbuf>::adopt(gdk_pixbuf_new_from_file(shot_path.c_str(), nullptr));
    ASSERT_TRUE(shot);
    int width = gdk_pixbuf_get_width(shot.get());
    const Rect card = cell.state->geometry.open_rect;
    // The card's half width, truncated. The checks below are inset by 20 px at each side and 10 px
    // at the bottom. For example, a 400 × 100 card on a 1280-wide output is checked over x 460–819
    // and y 0–89: 360 × 90 = 32400 pixels, and more than 22680 of them must be dark.
    int half = static_cast<int>(card.width / 2);
    int height = static_cast<int>(card.height);
    // The card hangs from the top edge, centred; nothing of it elsewhere.
    EXPECT_GT(dark_pixels(shot.get(), width / 2 - half + 20, 0, 2 * half - 40, height - 10),
              (2 * half - 40) * (height - 10) * 7 / 10);
    // A strip from the left edge to 60 px short of the card, 200 rows high, must hold no dark
    // pixel.
    EXPECT_EQ(dark_pixels(shot.get(), 0, 0, width / 2 - half - 60, 200), 0);
    // A band of the card's width, starting 60 px below the card and 100 rows high, must also be
    // free of dark pixels.
    EXPECT_EQ(dark_pixels(shot.get(), width / 2 - half, height + 60, 2 * half, 100), 0);

    // The pointer rests on the card, which then takes a click.
    VirtualPointer pointer;
    ASSERT_TRUE(pointer.ready());
    // The pointer goes to the centre of the card. The extent is the screenshot's size, so
    // coordinates are output pixels.
    pointer.move_to(width / 2, height / 2, width, gdk_pixbuf_get_height(shot.get()));
    ASSERT_TRUE(pump_until([&] { return cell.state->hovered; }, 30s));
    // Lets the loop run another 100 ms after the hover shows before the click is sent.
    pump_until([] { return false; }, 100ms);
    pointer.click();
    // Either phase counts, because the card may have finished closing by the time the loop checks.
    EXPECT_TRUE(pump_until(
        [&] { return cell.state->phase == NotchPhase::Closing || cell.state->phase == NotchPhase::Hidden; }, 30s));
    // Exactly one open, carrying the id of the news that was shown.
    EXPECT_EQ(opened_mail, std::vector<uint64_t>{42});
    discard_notch(app.handle());
}

TEST(NotchWayland, ThePopDownHangsFromTheTopCentreAndTakesHoverAndClicks) {
    // In the re-run child, the test body is the client's half, and the compositor is left to the
    // parent.
    if (std::getenv(child_variable)) {
        run_as_wayland_client();
        return;
    }
    HeadlessSway sway;
    std::string socket = sway.socket();
    // Without its control socket, sway is taken as not running, and the test is skipped instead of
    // failed.
    if (socket.empty()) GTEST_SKIP() << "the headless Wayland compositor did not start";

    // SWAYSOCK lets swaymsg in the child reach this compositor.
    run_as_client_of(sway.folder(), {{"SWAYSOCK", socket}});
}

// Two outputs, the program's window on the second: the pop-down shows there,
// where the user looks, and nothing of it on the first.
void show_on_the_second_output() {
    leave_the_backend_to_the_program();
    ASSERT_TRUE(wayland_offers_layer_shell());
    // The second output is focused before the window opens, so the window is expected to appear
    // there.
    ASSERT_TRUE(run_quietly("swaymsg focus output HEADLESS-2"));
    GuiApp app([](AppBuilder& builder, AppContext&) {
        builder.manage(std::make_shared<MainWindowService>(MainWindowService{.label = "main", .open = record_open}));
        builder.manage(std::make_shared<NotchCell>());
    });
    Window window = app.open_window(window_on("/index.html"));
    GtkWidget* main = GTK_WIDGET(app.native(window).gtk_window());
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(main); }, 10s));
    GdkDisplay* display = gdk_display_get_default();
    ASSERT_EQ(gdk_display_get_n_monitors(display), 2);
    GdkMonitor* second = nullptr;
    // Pumped because the window's monitor is known only after the compositor has placed it. An x
    // of 1280 identifies HEADLESS-2 from the config.
    ASSERT_TRUE(pump_until(
        [&] {
            second = gdk_display_get_monitor_at_window(display, gtk_widget_get_window(main));
            GdkRectangle geometry{};
            if (second) gdk_monitor_get_geometry(second, &geometry);
            return second && geometry.x == 1280;
        },
        10s))
        << "the window did not open on the second output";

    NotchCell& cell = app.handle().state<NotchCell>();
    News news = sample_news();
    app.handle().post_to_main([handle = app.handle(), news] { show_news_on_main_thread(handle, news); });
    ASSERT_TRUE(pump_until([&] { return cell.state && cell.state->phase == NotchPhase::Open; }, 5s));
    pump_until([] { return false; }, 700ms);

    const Rect card = cell.state->geometry.open_rect;
    int half = static_cast<int>(card.width / 2);
    int height = static_cast<int>(card.height);
    // Each output is captured on its own with grim -o. Only HEADLESS-2 must show the card, with
    // the same 70% threshold as the first test. HEADLESS-1 must have no dark pixel in the same
    // region.
    for (const char* output : {"HEADLESS-1", "HEADLESS-2"}) {
        SCOPED_TRACE(output);
        std::string shot_path = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/" + output + ".png";
        ASSERT_TRUE(run_quietly("grim -o " + std::string(output) + " " + shot_path));
        auto shot = GObjectRef<GdkPixbuf>::adopt(gdk_pixbuf_new_from_file(shot_path.c_str(), nullptr));
        ASSERT_TRUE(shot);
        int width = gdk_pixbuf_get_width(shot.get());
        int dark = dark_pixels(shot.get(), width / 2 - half + 20, 0, 2 * half - 40, height - 10);
        if (std::string_view(output) == "HEADLESS-2") {
            EXPECT_GT(dark, (2 * half - 40) * (height - 10) * 7 / 10);
        } else {
            EXPECT_EQ(dark, 0);
        }
    }
    discard_notch(app.handle());
}

TEST(NotchWayland, ThePopDownShowsOnTheOutputOfTheProgramsWindow) {
    if (std::getenv(child_variable)) {
        show_on_the_second_output();
        return;
    }
    // Two outputs: HEADLESS-1 at x 0 and HEADLESS-2 at x 1280.
    HeadlessSway sway(2);
    std::string socket = sway.socket();
    if (socket.empty()) GTEST_SKIP() << "the headless Wayland compositor did not start";
    run_as_client_of(sway.folder(), {{"SWAYSOCK", socket}});
}

// A compositor without layer shell, with XWayland (the test's X display):
// the program runs through XWayland, where the panel can place itself.
TEST(NotchWayland, WithoutLayerShellTheProgramRunsThroughXWayland) {
    if (std::getenv(child_variable)) {
        leave_the_backend_to_the_program();
        // Weston offers no layer shell, so the program must choose another backend.
        EXPECT_FALSE(wayland_offers_layer_shell());
        (void)platform();
        // GDK's default display is an X11 one, which means the program went through XWayland.
        EXPECT_STREQ(G_OBJECT_TYPE_NAME(gdk_display_get_default()), "GdkX11Display");
        return;
    }
    const char* x_display = std::getenv("DISPLAY");
    // The child inherits this DISPLAY from the parent, since run_as_client_of does not clear it.
    ASSERT_TRUE(x_display && *x_display) << "the GUI tests run on an X display";
    HeadlessWeston weston;
    if (!weston.listening()) GTEST_SKIP() << "the headless Wayland compositor did not start";
    // No extra environment is needed; Weston has no IPC socket.
    run_as_client_of(weston.folder(), {});
}

}  // namespace
}  // namespace velmorant::gui
