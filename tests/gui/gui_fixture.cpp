/*
 * Provides the shared setup for the GUI tests: a scratch home folder, a single GTK start and
 * GtkPlatform per process, a main-loop pump with a deadline, a compositor process, served test
 * pages, a local HTTP server, an application wrapper that records page loads, and JavaScript
 * evaluation that waits for its result. Process-wide state lives in function-local statics. The
 * scratch folder is created on first use and removed, together with WebKit's helper processes, at
 * static destruction. The platform is created lazily by platform(), which first starts GTK after
 * pointing HOME and the XDG variables into the scratch folder. pump_until carries all waiting.
 */
#include "gui_fixture.hpp"

#include "config/app_context.hpp"
#include "gtk/gobject_holders.hpp"

#include "../support/process_tree.hpp"

#include <libsoup/soup.h>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace velmorant::gui {
namespace {

// mkdtemp replaces XXXXXX in place, for example giving /tmp/velmorant-gui-a1B2c3. Failure aborts
// the whole test binary.
std::string make_scratch_folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmorant-gui-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    for (const char* sub : {"config", "data", "cache", "state", "downloads"}) {
        std::filesystem::create_directories(std::filesystem::path(pattern) / sub);
    }
    return pattern;
}

// Changes the environment of the whole process, so it has to run before GTK starts; start_gtk
// ensures that order. The written user-dirs.dirs line reads, for example,
// XDG_DOWNLOAD_DIR="/tmp/velmorant-gui-a1B2c3/downloads".
void use_private_folders(const std::string& folder) {
    setenv("HOME", folder.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (folder + "/cache").c_str(), 1);
    setenv("XDG_STATE_HOME", (folder + "/state").c_str(), 1);
    std::ofstream(folder + "/config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << folder << "/downloads\"\n";
    setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus to start
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
}

// WebKit's helper processes, children of this one: they end only when this
// process does, and write their caches until then.
std::vector<pid_t> webkit_helpers() {
    // Keeps only the direct children whose stat name begins with "WebKit"; a child whose stat
    // cannot be read is dropped.
    std::vector<pid_t> helpers = testing::children_of(getpid());
    std::erase_if(helpers, [](pid_t pid) {
        auto stat = testing::process_stat(pid);
        return !stat || !stat->name.starts_with("WebKit");
    });
    return helpers;
}

// Ends the helpers and waits for them, so none writes into the folder once
// it is removed (they did, and left velmorant-gui-* folders behind).
void end_webkit_helpers() {
    for (pid_t pid : webkit_helpers()) {
        // The pidfd is opened before the kill so that the wait follows this exact process even if
        // its pid is reused. A helper whose pidfd cannot be opened is left running.
        int watch = int(syscall(SYS_pidfd_open, pid, 0));
        if (watch < 0) continue;
        if (kill(pid, SIGKILL) == 0) {
            // The pidfd becomes readable when the process exits; the wait is capped at 30 seconds
            // and its result is not checked.
            pollfd ended{watch, POLLIN, 0};
            (void)poll(&ended, 1, 30'000);
        }
        close(watch);
    }
}

// Its destructor runs at static destruction: the helpers are ended first, then the folder is
// removed and any error is ignored.
struct Scratch {
    std::string folder = make_scratch_folder();
    ~Scratch() {
        end_webkit_helpers();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

Scratch& scratch() {
    static Scratch instance;
    return instance;
}

// Returns CONTINUE so the tick keeps firing until pump_until removes it.
gboolean keep_ticking(gpointer) noexcept { return G_SOURCE_CONTINUE; }

std::unique_ptr<GtkPlatform>& the_platform() {
    static std::unique_ptr<GtkPlatform> instance;
    return instance;
}

}  // namespace

const std::string& scratch_folder() { return scratch().folder; }

// Returns an empty string if the spawn fails, if the command exits unsuccessfully, or if there is
// no output. Only stdout is captured.
std::string command_output(const std::string& command_line) {
    char* output = nullptr;
    int status = 0;
    if (!g_spawn_command_line_sync(command_line.c_str(), &output, nullptr, &status, nullptr)) return {};
    GCharPtr owned(output);
    if (!g_spawn_check_wait_status(status, nullptr)) return {};
    return owned.get() ? owned.get() : "";
}

std::filesystem::path page_extensions() { return std::filesystem::path(VELMORANT_BUNDLE) / "Contents/web-process"; }

// The lambda runs once per process; every later call returns its first result, even if that result
// is false.
bool start_gtk() {
    static bool started = [] {
        use_private_folders(scratch().folder);
        return gtk_init_check(nullptr, nullptr);
    }();
    return started;
}

bool platform_started() { return the_platform() != nullptr; }

// Created on first use, after start_gtk. If creation fails, the failure is recorded and the binary
// aborts, since no later test could run.
GtkPlatform& platform() {
    auto& instance = the_platform();
    if (instance) return *instance;
    start_gtk();
    auto created = GtkPlatform::create(page_extensions());
    if (!created) {
        ADD_FAILURE() << "no GTK platform: " << created.error();
        std::abort();
    }
    instance = std::move(*created);
    return *instance;
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Wakes the blocking iteration now and then, so the deadline is seen; at
    // the lowest priority, or it would starve GTK's drawing whenever `done`
    // takes longer than the tick.
    guint tick = g_timeout_add_full(G_PRIORITY_LOW, 10, keep_ticking, nullptr, nullptr);
    // done is checked before any iteration, so a condition that already holds returns without
    // blocking. The deadline is checked only between iterations, and the result is the last value
    // of done.
    bool held = done();
    while (!held && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
        held = done();
    }
    g_source_remove(tick);
    return held;
}

// If the spawn fails, process_ keeps its default state, and running() then reports false.
Compositor::Compositor() {
    auto started = spawn_process(
        {.program = "/usr/bin/xcompmgr", .args = {}, .pipe_stdin = false, .pipe_stdout = false, .pipe_stderr = false});
    if (started) process_ = std::move(*started);
}

Compositor::~Compositor() {
    if (process_.pid <= 0) return;
    (void)process_.signal(SIGTERM);
    (void)process_.wait();
    // Waits until GDK no longer sees a compositor, so the next test starts without compositing.
    pump_until([] { return !gdk_screen_is_composited(gdk_screen_get_default()); }, 30s);
}

// True only if the process was started and GDK reports compositing within 10 seconds.
bool Compositor::running() const {
    return process_.pid > 0 && pump_until([] { return gdk_screen_is_composited(gdk_screen_get_default()); }, 10s);
}

std::vector<std::string> process_environment() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
    // Sorted, so that two snapshots can be compared entry by entry.
    std::ranges::sort(entries);
    return entries;
}

// --- pages ---

PageFileResponse TestPages::serve(std::string_view path) const {
    auto found = pages_.find(path);
    // Unknown paths get 404 with the plain-text body "Not Found" and an empty content security
    // policy.
    if (found == pages_.end()) return PageFileResponse{404, "text/plain", "Not Found", ""};
    const TestPage& page = found->second;
    return PageFileResponse{200, page.mime_type, page.body, page.content_security_policy};
}

std::vector<std::string> TestPages::paths() const {
    std::vector<std::string> all;
    all.reserve(pages_.size());
    for (const auto& [path, page] : pages_) all.push_back(path);
    return all;
}

std::string app_url(const std::string& path) { return std::string(app_url_base) + path; }

WindowBuilder window_on(const std::string& url) {
    WindowBuilder builder;
    builder.spec.label = "main";
    // A path such as "/inbox" becomes app_url("/inbox"); any other URL is used unchanged.
    builder.spec.url = url.starts_with("/") ? app_url(url) : url;
    builder.spec.width = 800;
    builder.spec.height = 600;
    return builder;
}

// --- HTTP ---

HttpServer::HttpServer() {
    server_ = soup_server_new(nullptr, nullptr);
    // A null path registers the handler for every request path.
    soup_server_add_handler(
        server_, nullptr,
        [](SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer self) noexcept {
            static_cast<HttpServer*>(self)->answer(message, path);
        },
        this, nullptr);
    GErrorPtr error;
    // Port 0 lets the system pick a free port. On failure the failure is recorded and port_ is
    // left unset.
    if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, error.out())) {
        ADD_FAILURE() << "the test server cannot listen: " << error.message();
        return;
    }
    GSList* uris = soup_server_get_uris(server_);
    if (uris) port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

// Every request path is recorded before routing, and redirects take precedence over pages.
void HttpServer::answer(SoupServerMessage* message, const char* path) {
    requests_.emplace_back(path);
    if (auto redirect = redirects_.find(path); redirect != redirects_.end()) {
        soup_server_message_set_redirect(message, 302, redirect->second.c_str());
        return;
    }
    auto found = pages_.find(path);
    if (found == pages_.end()) {
        soup_server_message_set_status(message, 404, nullptr);
        return;
    }
    soup_server_message_set_status(message, 200, nullptr);
    // SOUP_MEMORY_COPY gives the response its own copy of the body.
    soup_server_message_set_response(message, "text/html", SOUP_MEMORY_COPY, found->second.data(),
                                     found->second.size());
}

HttpServer::~HttpServer() {
    soup_server_disconnect(server_);
    g_object_unref(server_);
}

std::string HttpServer::url(const std::string& host, const std::string& path) const {
    return "http://" + host + ":" + std::to_string(port_) + path;
}

WindowBuilder main_window_on(const std::string& url) {
    WindowBuilder builder = window_on(url);
    builder.spec.title = "Velmorant";
    builder.spec.width = 1000;
    builder.spec.height = 700;
    builder.spec.min_width = 600;
    builder.spec.min_height = 400;
    builder.spec.overlay_title_bar = true;
    builder.spec.hide_title = true;
    builder.spec.drag_drop_handler = false;
    return builder;
}

// --- the application ---

GuiApp::GuiApp(std::map<std::string, TestPage> pages, CommandHandler handler)
    : GuiApp([&](AppBuilder& builder, AppContext& context) {
          // The lambda captures pages and handler by reference; it is invoked inside the delegated
          // constructor while both are still alive. Empty pages leave page_files as
          // build_app_context set it.
          if (!pages.empty()) context.page_files = std::make_shared<TestPages>(std::move(pages));
          if (handler) builder.invoke_handler(std::move(handler));
      }) {}

GuiApp::GuiApp(const AppRecipe& recipe) {
    AppContext context = build_app_context();
    AppBuilder builder;
    // The recipe may change both the builder and the context before the build.
    recipe(builder, context);
    auto built = builder.build(platform(), std::move(context));
    if (!built) {
        ADD_FAILURE() << "the application was not built: " << built.error();
        std::abort();
    }
    app_.emplace(std::move(*built));
}

GuiApp::~GuiApp() {
    // The application is destroyed first, then up to 100 non-blocking iterations run, stopping
    // early once nothing is pending.
    app_.reset();
    // Let GTK finish destroying the windows before the next test.
    for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {}
}

Window GuiApp::open_window(WindowBuilder builder) {
    // Wraps the caller's callback: Started and Finished events are recorded as "started <url>" and
    // "finished <url>", Painted is skipped, and the caller's own callback still runs afterwards.
    builder.on_page_load = [events = load_events_, next = std::move(builder.on_page_load)](
                               const Window& window, const std::string& url, PageLoad event) {
        if (event != PageLoad::Painted)
            events->push_back((event == PageLoad::Started ? "started " : "finished ") + url);
        if (next) next(window, url, event);
    };
    auto window = build_window(handle(), std::move(builder));
    if (!window) {
        ADD_FAILURE() << "the window was not built: " << window.error();
        std::abort();
    }
    return *window;
}

GtkPlatformWindow& GuiApp::native(const Window& window) const {
    // Looks the native window up by label and aborts if it is absent.
    GtkPlatformWindow* native = platform().window(window.label());
    if (!native) std::abort();
    return *native;
}

bool GuiApp::wait_for_page(const Window&, const std::string& url_prefix) {
    // The window argument is unused. Events are never cleared, so a finished load from any window,
    // including one from earlier, satisfies the wait. For example, prefix "/a" matches "finished
    // /a/b".
    return pump_until([&] {
        for (const std::string& event : *load_events_) {
            if (event.starts_with("finished " + url_prefix)) return true;
        }
        return false;
    });
}

bool GuiApp::wait_for_address(const Window& window, const std::string& url_prefix) {
    WebKitWebView* view = native(window).web_view();
    return pump_until([&] {
        const char* uri = webkit_web_view_get_uri(view);
        // Requires both the address prefix and a finished load, so the address of a page that is
        // still loading does not count.
        return uri && std::string_view(uri).starts_with(url_prefix) && !webkit_web_view_is_loading(view);
    });
}

// --- JavaScript ---

namespace {

// Shared with the callback, which may come after the waiting gave up.
struct JsResult {
    bool done = false;
    std::expected<nlohmann::json, std::string> value = std::unexpected(std::string("no answer"));
};
using SharedResult = std::shared_ptr<JsResult>;

void finish(gpointer data, JSCValue* value, GError* error) {
    // Takes ownership of the heap-allocated SharedResult passed as user data and deletes it on
    // return. That copy keeps the JsResult alive even if wait_for has already given up.
    std::unique_ptr<SharedResult> result(static_cast<SharedResult*>(data));
    if (!value) {
        (*result)->value = std::unexpected(std::string(error ? error->message : "no value"));
    } else {
        GCharPtr json(jsc_value_to_json(value, 0));
        g_object_unref(value);
        // No JSON text: the value was undefined.
        (*result)->value = json ? nlohmann::json::parse(json.get(), nullptr, false) : nlohmann::json();
    }
    (*result)->done = true;
}

std::expected<nlohmann::json, std::string> wait_for(const SharedResult& result) {
    // On timeout an error is returned; the callback may still arrive later and write into the
    // result.
    if (!pump_until([&] { return result->done; })) return std::unexpected(std::string("the script did not end"));
    return result->value;
}

}  // namespace

std::expected<nlohmann::json, std::string> evaluate(GtkPlatformWindow& window, const std::string& script) {
    auto result = std::make_shared<JsResult>();
    // No cancellable is passed, so the callback always runs and always frees the SharedResult
    // allocated below.
    webkit_web_view_evaluate_javascript(
        window.web_view(), script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* async, gpointer data) noexcept {
            GErrorPtr error;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), async, error.out());
            finish(data, value, error.get());
        },
        new SharedResult(result));
    return wait_for(result);
}

std::expected<nlohmann::json, std::string> run_async(GtkPlatformWindow& window, const std::string& body) {
    auto result = std::make_shared<JsResult>();
    // body is the body of an async function called without arguments, so its return value becomes
    // the result.
    webkit_web_view_call_async_javascript_function(
        window.web_view(), body.data(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* async, gpointer data) noexcept {
            GErrorPtr error;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), async, error.out());
            finish(data, value, error.get());
        },
        new SharedResult(result));
    return wait_for(result);
}

bool bridge_round_trip(GtkPlatformWindow& window) {
    auto answer = run_async(window,
                            "return await window.__VELMORANT__.invoke('mail_app_state').then("
                            "() => true, () => true);");
    // The invoke's promise maps to true whether it resolves or rejects, so this is true whenever
    // the bridge answers at all. It is false if the script fails, times out, or returns anything
    // else.
    return answer && *answer == true;
}

}  // namespace velmorant::gui
