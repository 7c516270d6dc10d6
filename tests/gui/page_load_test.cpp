// The main window's page loads in a real WebKit: only a load that commits
// is a page start, the "window shows" line names the page that finished, and
// a backend page that cannot be shown gives way to the failure page.

#include "app/backend_supervisor.hpp"
#include "app/desktop_programs.hpp"
#include "app/main_window.hpp"
#include "app/main_window_actions.hpp"
#include "app/main_window_service.hpp"
#include "app/shell.hpp"
#include "gui_fixture.hpp"
#include "update/updates.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace velmorant::gui {
namespace {

constexpr const char* window_shows = "Velmorant window shows ";

// A TCP listener on 127.0.0.1 that never answers like a web server: it
// either leaves every connection waiting, or takes each and drops it at once
// (reset), or is closed before anyone connects (refused).
class BadServer {
public:
    enum class Mode { Refuse, Hang, Reset };

    explicit BadServer(Mode mode) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            ADD_FAILURE() << "no listener";
        }
        port_ = ntohs(address.sin_port);
        if (mode == Mode::Refuse) close_listener();
        if (mode == Mode::Reset) resetter_ = std::thread([this] { reset_all(); });
    }

    ~BadServer() {
        stop_ = true;
        if (resetter_.joinable()) resetter_.join();
        close_listener();
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    void close_listener() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    void reset_all() {
        while (!stop_) {
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, 20) <= 0) continue;
            int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            linger abort{1, 0};  // a reset, not an orderly close
            ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            ::close(connection);
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread resetter_;
};

// Standard error into a file for as long as it lives, then echoed. A file,
// not a pipe: the web processes started meanwhile inherit it and may outlive
// the capture.
class CapturedErrors {
public:
    explicit CapturedErrors(std::string path) : path_(std::move(path)) {
        int file = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
        ::dup2(file, STDERR_FILENO);
        ::close(file);
    }
    ~CapturedErrors() {
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        std::string caught = text();
        if (::write(STDERR_FILENO, caught.data(), caught.size()) < 0) return;
    }
    CapturedErrors(const CapturedErrors&) = delete;
    CapturedErrors& operator=(const CapturedErrors&) = delete;

    std::string text() const {
        std::ifstream in(path_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> all;
        std::istringstream stream(text());
        for (std::string line; std::getline(stream, line);) all.push_back(line);
        return all;
    }
    bool contains(const std::string& piece) const { return text().find(piece) != std::string::npos; }

private:
    std::string path_;
    int saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
};

// The web processes that WebKit started for this test process.
std::vector<pid_t> web_processes() {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        pid_t pid = std::atoi(entry.path().filename().c_str());
        if (pid <= 0) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        size_t after_name = line.rfind(')');
        if (after_name == std::string::npos || line.find("(WebKitWebProces") == std::string::npos) continue;
        char state = 0;
        pid_t parent = 0;
        if (std::sscanf(line.c_str() + after_name + 1, " %c %d", &state, &parent) == 2 && parent == ::getpid()) {
            found.push_back(pid);
        }
    }
    return found;
}

struct PageLoadTest : ::testing::Test {
    HttpServer server;
    std::string opened_file = scratch_folder() + "/opened.txt";
    std::optional<CapturedErrors> errors;
    std::optional<GuiApp> app;
    std::optional<Window> window;

    void SetUp() override {
        server.serve("/", "<!doctype html><title>backend</title><p>backend</p>");
        server.serve("/next", "<!doctype html><p>next</p>");
        // Another origin: the same server by another host name.
        server.redirect("/away", server.url("localhost", "/elsewhere"));
        std::filesystem::remove(opened_file);
        errors.reset();
        errors.emplace(scratch_folder() + "/errors.txt");

        // The real main window with its rules; the backend's origin is the
        // test server, and web links go to a recorder.
        app.emplace([this](AppBuilder& builder, AppContext&) {
            builder.manage(std::make_shared<Shell>());
            builder.manage(std::make_shared<FirstPage>());
            builder.manage(std::make_shared<PageSheet>());
            builder.manage(std::make_shared<BackendLocation>());
            builder.manage(std::make_shared<DesktopPrograms>(DesktopPrograms{recorder()}));
            builder.manage(make_main_window_service());
            builder.manage(std::make_shared<Updates>());
        });
        ASSERT_TRUE(create_main_window(handle()));
        window = handle().window("main");
        ASSERT_TRUE(window);
        ASSERT_TRUE(app->wait_for_address(*window, "velmorant://localhost/index.html"));
        ASSERT_TRUE(pump_until([&] { return shown_lines() == 1; }));
        set_backend(server.url("127.0.0.1", "/"));
    }

    AppHandle handle() const { return app->handle(); }
    GtkPlatformWindow& native() { return app->native(*window); }

    void set_backend(const std::string& url) { handle().state<Shell>().origin.set(Url::parse(url)); }

    std::string recorder() const {
        std::string path = scratch_folder() + "/open-recorder";
        std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << opened_file << "'\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }

    std::string opened() const {
        std::ifstream in(opened_file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::vector<std::string> shown() const {
        std::vector<std::string> lines = errors->lines();
        std::erase_if(lines, [](const std::string& line) { return !line.starts_with(window_shows); });
        return lines;
    }
    size_t shown_lines() const { return shown().size(); }

    // Loads a page of the backend and waits until it shows.
    bool open(const std::string& url) {
        size_t before = shown_lines();
        window->navigate(url);
        return pump_until([&] { return shown_lines() > before && shown().back() == window_shows + url; });
    }

    // Waits until the failure page shows; answers what it says.
    std::optional<nlohmann::json> failure_page() {
        if (!pump_until([&] {
                return std::ranges::count(shown(), std::string(window_shows) +
                                                       "velmorant://localhost/index.html (what went wrong)") == 1;
            })) {
            return std::nullopt;
        }
        auto page = evaluate(native(), R"(({
            failed: getComputedStyle(document.getElementById('failed')).display !== 'none',
            why: document.getElementById('why').textContent,
            retry: document.querySelector('a.button').getAttribute('href'),
        }))");
        if (!page) return std::nullopt;
        return *page;
    }
};

// A navigation that the rules refuse before it commits, and a download, are
// no page: the sheet flag stays, no "window shows" line follows, and the
// backend's page stays.
TEST_F(PageLoadTest, ARefusedNavigationOrADownloadIsNoPageStart) {
    struct Case {
        const char* name;
        std::string script;
        std::function<bool()> done;
        bool user_clicks = false;  // on the page, once the script ran
    };
    std::string saved = scratch_folder() + "/downloads/kept.bin";
    std::filesystem::remove(saved);
    Case cases[] = {
        // A redirect that no user asked for leaves the window for nothing:
        // it is refused without a trace, so its end is the load's end.
        {"a redirect to another origin", "location.href = '/away'; true",
         [&] {
             return std::ranges::count(server.requests(), std::string("/away")) > 0 &&
                    !webkit_web_view_is_loading(native().web_view());
         },
         false},
        // The refused one (data:) first; once the allowed one, which the
        // user clicks, is saved, both have been decided.
        {"a refused and an allowed download", R"(
            for (const href of ['data:application/octet-stream,refused',
                                URL.createObjectURL(new Blob(['kept']))]) {
                const link = document.createElement('a');
                link.href = href;
                link.download = href.startsWith('data:') ? 'refused.bin' : 'kept.bin';
                document.body.append(link);
                if (href.startsWith('data:')) {
                  link.click();
                } else {
                  link.textContent = 'kept';
                  link.style = 'position: fixed; inset: 0; display: block';
                }
            }
            true)",
         [&] { return std::filesystem::exists(saved) && std::filesystem::file_size(saved) == 4; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(open(server.url("127.0.0.1", "/")));
        set_sheet_open(handle(), true);
        size_t before = shown_lines();

        auto ran = evaluate(native(), c.script);
        ASSERT_TRUE(ran) << ran.error();
        if (c.user_clicks) {
            ASSERT_TRUE(click(native(), 100, 100));
        }
        ASSERT_TRUE(pump_until(c.done));
        ASSERT_TRUE(evaluate(native(), "true"));  // a round trip after the last event

        EXPECT_TRUE(sheet_open(handle()));
        EXPECT_EQ(shown_lines(), before) << errors->text();
        EXPECT_EQ(window->url(), server.url("127.0.0.1", "/"));
        EXPECT_FALSE(std::filesystem::exists(scratch_folder() + "/downloads/refused.bin"));
    }
    // The next page that commits clears the flag.
    ASSERT_TRUE(open(server.url("127.0.0.1", "/next")));
    EXPECT_FALSE(sheet_open(handle()));
}

// A page whose load the next one cancels (here while a picture of it still
// loads; the next page is of another site, so it loads in another web
// process) is never logged, neither by its own address nor by the next
// page's, which WebKit already reports when the cancelled load ends.
TEST_F(PageLoadTest, OnlyThePageThatFinishedIsLogged) {
    BadServer hanging(BadServer::Mode::Hang);
    server.serve("/slow", "<!doctype html><p>slow</p><img src='" + hanging.url("/picture.png") + "'>");
    std::vector<std::string> before = shown();

    window->navigate(server.url("127.0.0.1", "/slow"));
    ASSERT_TRUE(pump_until([&] { return window->url() == server.url("127.0.0.1", "/slow"); }));
    std::string next = "velmorant://localhost/index.html";
    window->navigate(next);
    ASSERT_TRUE(pump_until([&] { return shown_lines() > before.size() && shown().back() == window_shows + next; }));
    ASSERT_TRUE(evaluate(native(), "true"));

    std::vector<std::string> after = shown();
    after.erase(after.begin(), after.begin() + static_cast<long>(before.size()));
    EXPECT_EQ(after, std::vector<std::string>{window_shows + next}) << errors->text();
}

// A backend page that cannot load, or whose web process dies, shows the
// failure page with the reason and "Try again", never WebKit's own error text.
TEST_F(PageLoadTest, ABackendPageThatCannotBeShownGivesWayToTheFailurePage) {
    struct Case {
        const char* name;
        BadServer::Mode mode;
        bool kill_web_process;
    } cases[] = {
        {"connection refused", BadServer::Mode::Refuse, false},
        {"connection reset", BadServer::Mode::Reset, false},
        {"the web process dies", BadServer::Mode::Refuse, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errors.reset();
        errors.emplace(scratch_folder() + "/errors.txt");
        BadServer bad(c.mode);
        std::string failing = bad.url("/");
        if (c.kill_web_process) {
            failing = server.url("127.0.0.1", "/");
            ASSERT_TRUE(open(failing));
            std::vector<pid_t> processes = web_processes();
            ASSERT_FALSE(processes.empty());
            for (pid_t pid : processes) ASSERT_EQ(::kill(pid, SIGKILL), 0);
        } else {
            set_backend(failing);
            window->navigate(failing);
        }

        auto page = failure_page();
        ASSERT_TRUE(page) << errors->text();
        EXPECT_EQ((*page)["failed"], true);
        EXPECT_EQ((*page)["retry"], "/retry");
        std::string why = (*page)["why"];
        EXPECT_TRUE(why.starts_with("The page " + failing + " could not be shown: ")) << why;
        EXPECT_GT(why.size(), ("The page " + failing + " could not be shown: ").size());
        EXPECT_TRUE(errors->contains("Velmorant could not show " + failing + ": ")) << errors->text();
        set_backend(server.url("127.0.0.1", "/"));
    }
}

}  // namespace
}  // namespace velmorant::gui
