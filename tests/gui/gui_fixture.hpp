#pragma once

// What the GUI tests share: one real GTK platform per test process, an
// application built on it, pages served on the app scheme and by a local
// HTTP server, a pump for the GLib loop, and JavaScript evaluation.

#include "base/child_process.hpp"
#include "gtk/gtk_platform.hpp"
#include "runtime/app.hpp"
#include "runtime/window.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _SoupServer SoupServer;

namespace velmorant::gui {

using namespace std::chrono_literals;

// The process's platform: GTK and WebKit's default context are process-wide.
// The first call points HOME and the XDG folders at a private temporary
// folder, so WebKit's caches and downloads stay out of the user's; the folder
// goes when the process ends. The runtime folder stays the one given: a
// Wayland client test finds its compositor there.
GtkPlatform& platform();
// The folder of the page extension the build assembled into its bundle.
std::filesystem::path page_extensions();
// GTK alone, for tests of single parts of the platform; false without a display.
bool start_gtk();
// Whether this process has made its platform yet.
bool platform_started();

// Runs the GLib loop until `done` holds or `timeout` has passed; answers done().
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s);

// The private folder that platform() made.
const std::string& scratch_folder();

// Runs a command line to its end: its standard output, or empty when it
// could not run or failed.
std::string command_output(const std::string& command_line);

// xcompmgr, the compositing manager, for as long as the object lives; once
// it has gone, GDK has seen the screen lose it.
class Compositor {
public:
    Compositor();
    ~Compositor();
    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;

    // Whether it started and GDK sees the screen composited.
    bool running() const;

private:
    ChildProcess process_;
};

// The process's environment: its "NAME=value" entries, sorted.
std::vector<std::string> process_environment();

// Pages for the app scheme, by path.
struct TestPage {
    std::string mime_type = "text/html";
    std::string body;
    std::string content_security_policy;
};

class TestPages final : public PageFiles {
public:
    explicit TestPages(const std::map<std::string, TestPage>& pages) : pages_(pages.begin(), pages.end()) {}
    PageFileResponse serve(std::string_view path) const override;
    std::vector<std::string> paths() const override;

private:
    std::map<std::string, TestPage, std::less<>> pages_;
};

// An HTTP server on 127.0.0.1 at a free port, serving HTML pages by path; it
// runs on the GLib loop that the tests pump.
class HttpServer {
public:
    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    void serve(const std::string& path, std::string html) { pages_[path] = std::move(html); }
    // Answers `path` with a redirect (302) to `location`.
    void redirect(const std::string& path, std::string location) { redirects_[path] = std::move(location); }
    int port() const { return port_; }
    // "http://<host>:<port><path>"
    std::string url(const std::string& host, const std::string& path) const;
    // The path of every request so far, in order.
    const std::vector<std::string>& requests() const { return requests_; }

private:
    void answer(SoupServerMessage* message, const char* path);

    SoupServer* server_ = nullptr;
    std::map<std::string, std::string> pages_;
    std::map<std::string, std::string> redirects_;
    std::vector<std::string> requests_;
    int port_ = 0;
};

// Adds to what the application is made of before it is built: records to
// manage, a command handler, files or an authority in place of the real ones.
using AppRecipe = std::function<void(AppBuilder&, AppContext&)>;

// An application on the real platform with the compiled-in context (its
// permission tables included).
class GuiApp {
public:
    explicit GuiApp(const AppRecipe& recipe);
    // The app scheme serves `pages` instead of the embedded ones when there
    // are any.
    explicit GuiApp(std::map<std::string, TestPage> pages = {}, CommandHandler handler = nullptr);
    ~GuiApp();

    AppHandle handle() const { return app_->handle(); }

    // Builds the window "main" on `path` of the app scheme (or any URL).
    Window open_window(WindowBuilder builder);
    GtkPlatformWindow& native(const Window& window) const;

    // Waits until the window has finished loading a page whose address
    // starts with `url_prefix`.
    bool wait_for_page(const Window& window, const std::string& url_prefix);
    // Waits until a window that this fixture did not open (so whose loads
    // it cannot see) has loaded a page whose address starts with `url_prefix`.
    bool wait_for_address(const Window& window, const std::string& url_prefix);
    // Every page load event seen, as "started <url>" / "finished <url>".
    const std::vector<std::string>& load_events() const { return *load_events_; }

private:
    std::optional<App> app_;
    std::shared_ptr<std::vector<std::string>> load_events_ = std::make_shared<std::vector<std::string>>();
};

// A builder for the window "main" showing `url` (a path means the app scheme).
WindowBuilder window_on(const std::string& url);

// The same, set up the way the main window is, smaller: 1000 x 700 (at
// least 600 x 400), a header bar without title, drops left to the page.
WindowBuilder main_window_on(const std::string& url);

// The address of `path` on the app scheme.
std::string app_url(const std::string& path);

// Clicks a button (the primary one unless told) at (x, y) of the web view
// through the X server, as a user would; the window must be shown.
bool click(GtkPlatformWindow& window, int x, int y, int button = 1);

// The pointer through the X server: press the primary button at a point of
// the web view, then move by an offset in small steps and let go.
struct Point {
    int x, y;
};
bool press(GtkPlatformWindow& window, Point at);
bool move_and_release(Point by);

// Focuses the window and types `keys` (xdotool's key names) through the X
// server, as a user would.
bool type_keys(GtkPlatformWindow& window, const std::vector<std::string>& keys);

// Evaluates `script` in the page's own world and answers its value as JSON,
// or the exception's message.
std::expected<nlohmann::json, std::string> evaluate(GtkPlatformWindow& window, const std::string& script);
// Runs `body` as an async function in the page's world (so it may await)
// and answers its value as JSON, or the rejection's message.
std::expected<nlohmann::json, std::string> run_async(GtkPlatformWindow& window, const std::string& body);

// Sends one request through the bridge and waits for its answer, whatever
// it is: every request the page sent before has been handled by then.
bool bridge_round_trip(GtkPlatformWindow& window);

}  // namespace velmorant::gui
