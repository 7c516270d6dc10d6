// The program's own permission tables at work in a real WebKit: which pages
// of which window may call the page commands, and that a frame never may.

#include "gui_fixture.hpp"

#include <gtest/gtest.h>

namespace velmorant::gui {
namespace {

constexpr const char* plain_page = "<!doctype html><p>page</p>";

// The child frame reports what it found of the bridge to the top page.
constexpr const char* child_page = R"(<!doctype html><script>
const request = new CustomEvent('velmorant-bridge-request', { cancelable: true,
  detail: JSON.stringify({ id: 1, body: JSON.stringify({ cmd: 'print_mail', args: {} }) }) });
parent.postMessage({ bridge: typeof window.__VELMORANT__, taken: !document.dispatchEvent(request) }, '*');
</script>)";

// Every page command that passes the permission test is answered here.
struct Admitted {
    std::vector<std::string> origins;
};

GuiApp real_tables(const std::shared_ptr<Admitted>& admitted) {
    return GuiApp([admitted](AppBuilder& builder, AppContext&) {
        builder.invoke_handler([admitted](const AppHandle&, CommandRequest& request) {
            admitted->origins.push_back(request.origin);
            request.respond.resolve("handled");
            return true;
        });
    });
}

nlohmann::json call(GtkPlatformWindow& window, const std::string& command) {
    auto answer = run_async(window, "try { return await window.__VELMORANT__.invoke('" + command +
                                        "', { mailId: 7 }); } catch (error) { return error; }");
    EXPECT_TRUE(answer) << answer.error();
    return answer.value_or(nlohmann::json());
}

TEST(Admission, FollowsTheWindowAndTheAddressOfThePage) {
    HttpServer first, second;
    for (HttpServer* server : {&first, &second}) server->serve("/page.html", plain_page);
    struct Case {
        std::string url;
        std::string label = "main";
        std::string command = "print_mail";
        bool admitted = false;
    };
    const std::vector<Case> cases{
        {app_url("/index.html"), "main", "print_mail", true},
        {first.url("127.0.0.1", "/page.html?mail=1#top"), "main", "print_mail", true},
        {second.url("127.0.0.1", "/page.html"), "main", "sheet_shown", true},
        {second.url("127.0.0.1", "/page.html"), "main", "plugin:window|close"},
        {second.url("127.0.0.1", "/page.html"), "main", "check"},
        {first.url("localhost", "/page.html")},
        {second.url("localhost", "/page.html")},
        {first.url("127.0.0.1", "/page.html"), "settings"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label + " " + c.url + " " + c.command);
        auto admitted = std::make_shared<Admitted>();
        GuiApp app = real_tables(admitted);
        WindowBuilder builder = window_on(c.url);
        builder.spec.label = c.label;
        Window window = app.open_window(std::move(builder));
        ASSERT_TRUE(app.wait_for_page(window, c.url));

        auto answer = call(app.native(window), c.command);
        if (c.admitted) {
            EXPECT_EQ(answer, "handled");
            EXPECT_EQ(admitted->origins, std::vector<std::string>{c.url});
        } else {
            EXPECT_EQ(answer, "Command " + c.command + " not allowed by ACL");
            EXPECT_TRUE(admitted->origins.empty());
        }
    }
}

// Whatever the top page may do, its frame (here of the very origin that the
// tables admit) finds no bridge of its own to call.
TEST(Admission, NeverAdmitsAFrame) {
    HttpServer server;
    server.serve("/child.html", child_page);
    server.serve("/top.html",
                 "<!doctype html><script>addEventListener('message', (e) => { window.report = e.data; });"
                 "</script><iframe src='" +
                     server.url("127.0.0.1", "/child.html") + "'></iframe>");
    for (const std::string top_host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(top_host);
        auto admitted = std::make_shared<Admitted>();
        GuiApp app = real_tables(admitted);
        Window window = app.open_window(window_on(server.url(top_host, "/top.html")));
        auto& native = app.native(window);
        nlohmann::json report;
        ASSERT_TRUE(pump_until([&] {
            auto value = evaluate(native, "window.report || null");
            if (value && !value->is_null()) report = *value;
            return !report.is_null();
        }));
        EXPECT_EQ(report, nlohmann::json::parse(R"({"bridge": "undefined", "taken": false})"));

        // A last round trip: a request from the frame would have come first.
        call(native, "print_mail");
        std::vector<std::string> expected;
        if (top_host == "127.0.0.1") expected.push_back(server.url(top_host, "/top.html"));
        EXPECT_EQ(admitted->origins, expected);
    }
}

}  // namespace
}  // namespace velmorant::gui
