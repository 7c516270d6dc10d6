// The command bridge in a real WebKit: requests from the page reach the
// program's handler through the permission test, every request is answered
// exactly once, and no subframe can use the page's rights.

#include "../support/detached_thread.hpp"
#include "app/main_window_service.hpp"
#include "app/menus.hpp"
#include "app/page_commands.hpp"
#include "app/shell.hpp"
#include "gui_fixture.hpp"
#include "mail_menu/mail_menu.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace velmorant::gui {
namespace {

constexpr const char* plain_page = "<!doctype html><title>bridge</title><p>bridge</p>";

// What the program's handler saw.
struct Seen {
    std::vector<std::string> commands;
    std::vector<std::string> origins;
};

// Three of the program's own commands, which the permission tables grant,
// stand in for three ways of answering: at once, later from another thread,
// and not at all (the responder is dropped).
constexpr const char* now_command = "mail_app_state";
constexpr const char* later_command = "notification_permission";
constexpr const char* silent_command = "sheet_shown";

// Answers with the request's arguments.
CommandHandler recording_handler(const std::shared_ptr<Seen>& seen) {
    return [seen](const AppHandle&, CommandRequest& request) {
        seen->commands.push_back(request.name);
        seen->origins.push_back(request.origin);
        if (request.name == now_command) {
            request.respond.resolve(request.args);
        } else if (request.name == later_command) {
            testing::spawn_detached([respond = request.respond, args = request.args] { respond.resolve(args); });
        } else if (request.name != silent_command) {
            return false;
        }
        return true;
    };
}

struct BridgeTest : ::testing::Test {
    std::shared_ptr<Seen> seen = std::make_shared<Seen>();
    std::map<std::string, TestPage> pages{{"/bridge.html", {"text/html", plain_page, "default-src 'self'"}}};
};

TEST_F(BridgeTest, AnswersAnAllowedCommandAndRefusesOthersBeforeTheHandler) {
    GuiApp app(pages, recording_handler(seen));
    Window window = app.open_window(window_on("/bridge.html"));
    ASSERT_TRUE(app.wait_for_page(window, app_url("/bridge.html")));
    auto& native = app.native(window);

    auto echoed =
        run_async(native, "return await window.__VELMORANT__.invoke('mail_app_state', { value: [1, 'two'] });");
    ASSERT_TRUE(echoed) << echoed.error();
    EXPECT_EQ(*echoed, nlohmann::json::parse(R"({"value": [1, "two"]})"));

    auto refused = run_async(native, R"(
        try { await window.__VELMORANT__.invoke('nope'); return 'answered'; }
        catch (error) { return error; })");
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_EQ(*refused, "Command nope not allowed by ACL");

    EXPECT_EQ(seen->commands, std::vector<std::string>{now_command});
    EXPECT_EQ(seen->origins, std::vector<std::string>{app_url("/bridge.html")});
}

TEST_F(BridgeTest, AnswersEveryRequestExactlyOnce) {
    GuiApp app(pages, recording_handler(seen));
    Window window = app.open_window(window_on("/bridge.html"));
    ASSERT_TRUE(app.wait_for_page(window, app_url("/bridge.html")));
    auto& native = app.native(window);

    // Forty requests at once, answered now, later from another thread, by
    // the runtime's refusal, or by nobody; the page counts the answers that
    // reach it per request.
    auto outcome = run_async(native, R"(
        const answers = new Map();
        document.addEventListener('velmorant-bridge-answer', (event) => {
          const id = JSON.parse(event.detail).id;
          answers.set(id, (answers.get(id) || 0) + 1);
        });
        const kinds = ['mail_app_state', 'notification_permission', 'nope', 'sheet_shown'];
        const calls = [];
        for (let i = 0; i < 40; ++i) calls.push(window.__VELMORANT__.invoke(kinds[i % 4], { i }));
        const settled = await Promise.allSettled(calls);
        // A last round trip: an answer sent twice would have arrived by now.
        await window.__VELMORANT__.invoke('mail_app_state', {});
        return { settled, answers: [...answers.values()] };)");
    ASSERT_TRUE(outcome) << outcome.error();

    const auto& settled = (*outcome)["settled"];
    ASSERT_EQ(settled.size(), 40u);
    for (int i = 0; i < 40; ++i) {
        const auto& result = settled[static_cast<size_t>(i)];
        SCOPED_TRACE(i);
        switch (i % 4) {
        case 0:
        case 1:
            EXPECT_EQ(result["status"], "fulfilled");
            EXPECT_EQ(result["value"]["i"], i);
            break;
        case 2:
            EXPECT_EQ(result["status"], "rejected");
            EXPECT_EQ(result["reason"], "Command nope not allowed by ACL");
            break;
        case 3:
            EXPECT_EQ(result["status"], "rejected");
            EXPECT_EQ(result["reason"], "the command was dropped without an answer");
            break;
        }
    }
    const auto& answers = (*outcome)["answers"];
    EXPECT_EQ(answers.size(), 41u);
    for (const auto& count : answers) EXPECT_EQ(count, 1);
}

TEST_F(BridgeTest, PageScriptsCannotReachTheTransportDirectly) {
    GuiApp app(pages, recording_handler(seen));
    Window window = app.open_window(window_on("/bridge.html"));
    ASSERT_TRUE(app.wait_for_page(window, app_url("/bridge.html")));

    auto handlers = evaluate(app.native(window),
                             "typeof (window.webkit && window.webkit.messageHandlers && "
                             "window.webkit.messageHandlers.velmorant)");
    ASSERT_TRUE(handlers) << handlers.error();
    EXPECT_EQ(*handlers, "undefined");
}

// A page over http is admitted from 127.0.0.1 only, and the handler learns
// the address of the page that asked.
TEST_F(BridgeTest, AdmitsByTheAddressOfThePageThatAsks) {
    HttpServer server;
    server.serve("/page.html", plain_page);
    struct Case {
        std::string host;
        bool admitted;
    };
    // By the permission tables: http from 127.0.0.1 at any port, and nothing
    // else of the web.
    for (const Case& c : {Case{"127.0.0.1", true}, Case{"localhost", false}}) {
        SCOPED_TRACE(c.host);
        seen->commands.clear();
        seen->origins.clear();
        GuiApp app(pages, recording_handler(seen));
        std::string url = server.url(c.host, "/page.html");
        Window window = app.open_window(window_on(url));
        ASSERT_TRUE(app.wait_for_page(window, url));

        auto answer = run_async(app.native(window), R"(
            try { return await window.__VELMORANT__.invoke('mail_app_state', { from: 'page' }); }
            catch (error) { return error; })");
        ASSERT_TRUE(answer) << answer.error();
        if (c.admitted) {
            EXPECT_EQ(*answer, nlohmann::json::parse(R"({"from": "page"})"));
            EXPECT_EQ(seen->origins, std::vector<std::string>{url});
        } else {
            EXPECT_EQ(*answer, "Command mail_app_state not allowed by ACL");
            EXPECT_TRUE(seen->commands.empty());
        }
    }
}

// Arguments of every shape, as the page may send them.
constexpr const char* argument_shapes[] = {"{ state: { open: true } }", "[true]", "'state'", "7", "null", "true"};

// A page that the tables refuse, and a name that no table knows, get the
// refusal whatever the arguments: the bridge tells them nothing about what a
// command expects.
TEST_F(BridgeTest, RefusesBeforeItReadsTheArguments) {
    HttpServer server;
    server.serve("/page.html", plain_page);
    struct Case {
        std::string page;
        std::string command;
    };
    const Case cases[] = {{server.url("localhost", "/page.html"), "mail_menu_state"},
                          {server.url("127.0.0.1", "/page.html"), "mail_menu_states"}};
    for (const Case& c : cases) {
        GuiApp app(pages, recording_handler(seen));
        Window window = app.open_window(window_on(c.page));
        ASSERT_TRUE(app.wait_for_page(window, c.page));
        for (const char* args : argument_shapes) {
            SCOPED_TRACE(c.page + " " + c.command + " " + args);
            auto answer = run_async(app.native(window), "try { return await window.__VELMORANT__.invoke('" + c.command +
                                                            "', " + args + "); } catch (error) { return error; }");
            ASSERT_TRUE(answer) << answer.error();
            EXPECT_EQ(*answer, "Command " + c.command + " not allowed by ACL");
        }
    }
    EXPECT_TRUE(seen->commands.empty());
}

// Arguments that are no object carry no state: the menu goes back to its
// start and the page gets null, as for a state of null.
TEST_F(BridgeTest, MailMenuStateWithoutAnObjectResetsTheMenu) {
    GuiApp app([this](AppBuilder& builder, AppContext& context) {
        context.page_files = std::make_shared<TestPages>(pages);
        builder.manage(std::make_shared<Shell>());
        builder.manage(make_main_window_service());
        builder.invoke_handler(handle_command);
    });
    AppHandle handle = app.handle();
    ASSERT_TRUE(build_app_menu(handle));
    Window window = app.open_window(window_on("/bridge.html"));
    ASSERT_TRUE(app.wait_for_page(window, app_url("/bridge.html")));
    const MailMenu& menu = handle.state<MailMenu>();
    auto report = [&](const std::string& args) {
        auto answer = run_async(app.native(window),
                                "try { return { value: await window.__VELMORANT__.invoke("
                                "'mail_menu_state', " +
                                    args +
                                    ") }; } "
                                    "catch (error) { return { error }; }");
        EXPECT_TRUE(answer) << answer.error();
        return answer.value_or(nullptr);
    };

    for (const char* args : argument_shapes) {
        if (std::string_view(args).starts_with("{")) continue;
        SCOPED_TRACE(args);
        ASSERT_EQ(report("{ state: { chosen: true, open: true, unread: true } }"),
                  nlohmann::json({{"value", nullptr}}));
        ASSERT_TRUE(menu.print.is_enabled());
        ASSERT_EQ(menu.read.text(), "Mark as Read");

        EXPECT_EQ(report(args), nlohmann::json({{"value", nullptr}}));
        for (const MenuItem* item :
             {&menu.read_all, &menu.reply, &menu.reply_all, &menu.forward, &menu.read, &menu.flag, &menu.junk,
              &menu.archive, &menu.delete_, &menu.print, &menu.save_source}) {
            EXPECT_FALSE(item->is_enabled()) << item->text();
        }
        EXPECT_EQ(menu.read.text(), "Mark as Unread");
    }
}

// The child tries every way to the bridge and reports to the top page.
constexpr const char* prying_child = R"(<!doctype html><script>
const request = () => new CustomEvent('velmorant-bridge-request', {
  cancelable: true,
  detail: JSON.stringify({ id: 1, body: JSON.stringify({ cmd: 'mail_app_state', args: { from: 'child' } }) }) });
const report = {};
const attempt = async (name, action) => {
  try { report[name] = String(await action()); } catch (error) { report[name] = 'threw ' + error.name; }
};
(async () => {
  await attempt('own', () => typeof window.__VELMORANT__);
  await attempt('handler', () => typeof (window.webkit && window.webkit.messageHandlers
                                         && window.webkit.messageHandlers.velmorant));
  await attempt('parent', () => parent.__VELMORANT__.invoke('mail_app_state', { from: 'child' }));
  await attempt('parentEvent', () => parent.document.dispatchEvent(request()));
  await attempt('ownEvent', () => document.dispatchEvent(request()));
  parent.postMessage(report, '*');
})();
</script>)";

// The top page of 127.0.0.1 (admitted) holds a frame of another origin;
// nothing the frame tries reaches the handler, while the page itself is
// still answered.
TEST_F(BridgeTest, ASubframeOfAnotherOriginNeverBorrowsThePageRights) {
    HttpServer server;
    server.serve("/child.html", prying_child);
    server.serve("/top.html",
                 "<!doctype html><script>addEventListener('message', (e) => { window.report = e.data; });"
                 "</script><iframe src='" +
                     server.url("localhost", "/child.html") + "'></iframe>");
    GuiApp app(pages, recording_handler(seen));
    std::string top = server.url("127.0.0.1", "/top.html");
    Window window = app.open_window(window_on(top));
    auto& native = app.native(window);
    nlohmann::json report;
    ASSERT_TRUE(pump_until([&] {
        auto value = evaluate(native, "window.report || null");
        if (value && !value->is_null()) report = *value;
        return !report.is_null();
    }));

    EXPECT_EQ(report["own"], "undefined");
    EXPECT_EQ(report["handler"], "undefined");
    EXPECT_EQ(report["parent"], "threw SecurityError");
    EXPECT_EQ(report["parentEvent"], "threw SecurityError");
    EXPECT_EQ(report["ownEvent"], "true");  // nobody took it

    auto own = run_async(native, "return await window.__VELMORANT__.invoke('mail_app_state', { from: 'top' });");
    ASSERT_TRUE(own) << own.error();
    EXPECT_EQ(seen->commands, std::vector<std::string>{now_command});
    EXPECT_EQ(seen->origins, std::vector<std::string>{top});
}

}  // namespace
}  // namespace velmorant::gui
