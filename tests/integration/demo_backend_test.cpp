// The demo backend in backend/, run with the system's Node as the bundle
// runs it: its protocol lines, its pages over HTTP, and its lifeline.

#include "backend_fixture.hpp"

#include "app/backend_messages.hpp"
#include "base/line_reader.hpp"

#include <gmock/gmock.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>

namespace velmorant::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Folder of the demo backend in the source tree; both fixtures start server.mjs from here.
const fs::path demo_folder = fs::path(VELMORANT_SOURCE_DIR) / "backend";

// Tries each PATH entry in order, "node" before "nodejs" within an entry, and returns the first
// executable found; with PATH unset only /usr/bin is tried.
std::optional<fs::path> find_node() {
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin";
    // Using <= lets the entry after the last colon be tried. For "/a:/b": end=2 gives "/a", start
    // becomes 3, find returns npos so end=5 gives "/b", and start=6 ends the loop. An empty entry
    // yields a bare name, checked relative to the current directory.
    for (size_t start = 0; start <= path.size();) {
        size_t end = std::min(path.find(':', start), path.size());
        for (const char* name : {"node", "nodejs"}) {
            fs::path candidate = fs::path(path.substr(start, end - start)) / name;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

// One HTTP/1.1 exchange with the server on 127.0.0.1:`port`; the whole answer.
std::string http(uint16_t port, const std::string& request) {
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A refused connection gives an empty answer, which the status-line assertions then fail on.
    if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return "";
    ::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[4096];
    // Reads until the server closes the connection; every caller sends Connection: close, so that
    // close ends the answer. A receive error also stops the loop.
    for (ssize_t got; (got = ::recv(socket.get(), buffer, sizeof buffer, 0)) > 0;) {
        answer.append(buffer, static_cast<size_t>(got));
    }
    return answer;
}

// The Cookie header is sent only when a cookie is given.
std::string get(uint16_t port, const std::string& path, const std::string& cookie = "") {
    return http(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                          (cookie.empty() ? "" : "Cookie: " + cookie + "\r\n") + "\r\n");
}

// No body is sent; each extra header must end in \r\n, and the blank line that ends the request is
// added here.
std::string post(uint16_t port, const std::string& path, const std::string& headers) {
    return http(port, "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: 0\r\n" +
                          headers + "\r\n");
}

// "name=value" of the answer's Set-Cookie header.
std::string cookie_of(const std::string& answer) {
    size_t start = answer.find("Set-Cookie: ");
    if (start == std::string::npos) return "";
    // Skips the 12 characters of "Set-Cookie: ". With no ';' after the value, find gives npos and
    // substr returns the rest of the answer.
    start += 12;
    return answer.substr(start, answer.find(';', start) - start);
}

// Runs server.mjs under node directly, without the supervisor, and reads its protocol messages
// from its standard output.
class DemoBackend : public ::testing::Test {
protected:
    void SetUp() override {
        std::optional<fs::path> node = find_node();
        ASSERT_TRUE(node) << "node is not installed";
        auto started = spawn_process({
            .program = node->string(),
            .args = {(demo_folder / "server.mjs").string()},
            .env = {{"VELMORANT_OPEN", "0"}, {"VELMORANT_LIFELINE", "1"}},
            .pipe_stderr = false,
        });
        ASSERT_TRUE(started) << started.error();
        child = std::move(*started);
        // The reader is built only after child holds the process, since it reads the child's
        // stdout pipe.
        lines.emplace(child.stdout_read.get());
    }

    void TearDown() override {
        // Closing stdin is the lifeline; the first test expects this to make the server exit with
        // status 0.
        child.stdin_write.reset();
        if (child.pid > 0) (void)child.wait();
    }

    // Empty when the reader gives no line; otherwise the line is parsed into a protocol message.
    std::optional<Told> next_message() {
        auto line = lines->next();
        if (!line || !*line) return std::nullopt;
        return read_told(**line);
    }

    // Expects the first message to be Ready, with a sign-in URL that is the origin resolved
    // against "/sign-in" on 127.0.0.1. Returns 0 when the message is not Ready or the origin has
    // no port.
    uint16_t ready_port() {
        std::optional<Told> told = next_message();
        auto* ready = told ? std::get_if<told::Ready>(&*told) : nullptr;
        if (!ready) return 0;
        std::optional<Url> origin = Url::parse(ready->origin);
        EXPECT_EQ(Url::parse(ready->sign_in), origin->resolve("/sign-in"));
        EXPECT_EQ(origin->hostname(), "127.0.0.1");
        return origin->port_number().value_or(0);
    }

    ChildProcess child;
    std::optional<LineReader> lines;
};

TEST_F(DemoBackend, AnnouncesItselfServesItsPagesAndEndsWithItsLifeline) {
    uint16_t port = ready_port();
    ASSERT_NE(port, 0);
    // The demo reports two unread mails straight after Ready.
    EXPECT_EQ(next_message(), Told(told::Unread{2}));

    std::string sign_in = get(port, "/sign-in");
    EXPECT_THAT(sign_in, ::testing::StartsWith("HTTP/1.1 200"));
    EXPECT_THAT(sign_in, HasSubstr("Sign in to Velmorant Mail"));
    EXPECT_THAT(get(port, "/mail.css"), ::testing::StartsWith("HTTP/1.1 200"));
    // Without a session cookie the root redirects to the sign-in page.
    EXPECT_THAT(get(port, "/"), HasSubstr("Location: /sign-in"));

    // An empty sign-in form is enough to get a session cookie.
    std::string cookie = cookie_of(post(port, "/sign-in", ""));
    ASSERT_THAT(cookie, ::testing::StartsWith("session="));
    std::string inbox = get(port, "/?view=mail&mail=101", cookie);
    EXPECT_THAT(inbox, HasSubstr("Lunch on Thursday?"));
    // What the page reports to the mail menu: a mail chosen and open, read now.
    EXPECT_THAT(inbox, HasSubstr(R"(data-mail-state="{&#34;chosen&#34;:true,&#34;answer&#34;:true,)"
                                 R"(&#34;unread&#34;:false,&#34;flagged&#34;:false,&#34;readAll&#34;:true,)"
                                 R"(&#34;open&#34;:true,&#34;junk&#34;:false}")"));
    EXPECT_EQ(next_message(), Told(told::Unread{1}));  // opening it read it

    // The demo buttons need their header, so other sites' forms cannot press them.
    EXPECT_THAT(post(port, "/api/new-mail", "Cookie: " + cookie + "\r\n"), ::testing::StartsWith("HTTP/1.1 404"));
    // With the header the button works; the server then reports Placed, a Notify carrying the same
    // news, and the unread count back at 2.
    EXPECT_THAT(post(port, "/api/new-mail", "Cookie: " + cookie + "\r\nX-Velmorant-Demo: 1\r\n"),
                ::testing::StartsWith("HTTP/1.1 200"));
    std::optional<Told> placed = next_message();
    ASSERT_TRUE(placed && std::holds_alternative<told::Placed>(*placed));
    const News& news = std::get<told::Placed>(*placed).news;
    EXPECT_EQ(news.message, 104u);
    EXPECT_EQ(news.count, 2u);
    EXPECT_EQ(next_message(), Told(told::Notify{news}));
    EXPECT_EQ(next_message(), Told(told::Unread{2}));
    EXPECT_THAT(get(port, "/?view=mail&mail=104", cookie), HasSubstr(news.line));

    // Closing stdin must make the server exit on its own, with status 0.
    child.stdin_write.reset();
    auto status = child.wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

TEST_F(DemoBackend, FailsOnRequest) {
    uint16_t port = ready_port();
    ASSERT_NE(port, 0);
    // Drops the Unread message that follows Ready.
    next_message();  // unread
    std::string cookie = cookie_of(post(port, "/sign-in", ""));
    post(port, "/api/fail", "Cookie: " + cookie + "\r\nX-Velmorant-Demo: 1\r\n");
    // Asking it to fail gives a Failed message, then exit status 1 without stdin being closed.
    EXPECT_EQ(next_message(), Told(told::Failed{"The demo backend was asked to fail."}));
    auto status = child.wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
}

// The whole road: the supervisor starts the demo as the bundle would.
class DemoUnderTheShell : public BackendTest {};

// Through the shell: the window's single navigation goes to the sign-in page, and the badge shows
// the demo's unread count of 2.
TEST_F(DemoUnderTheShell, TheWindowGoesToItsSignInPage) {
    std::optional<fs::path> node = find_node();
    ASSERT_TRUE(node);
    start_app(BackendLocation{*node, demo_folder});
    start_backend(app());
    ASSERT_TRUE(sim->pump_until([&] { return window().navigations.size() == 1 && !sim->platform.badges.empty(); }));
    EXPECT_THAT(window().navigations.front(), ::testing::MatchesRegex("http://127\\.0\\.0\\.1:[0-9]+/sign-in"));
    EXPECT_EQ(sim->platform.badges, (std::vector<std::optional<uint64_t>>{2}));
    // After the stop and the end of the runs, standard error must not report a failed start.
    stop_backend(app(), true);
    ASSERT_TRUE(await_runs_ended());
    err->end();
    EXPECT_THAT(err->text(), Not(HasSubstr("could not start")));
}

}  // namespace
}  // namespace velmorant::testing
