// The mail menu's actions and mailto: links as a real page receives them:
// the events' details are the texts the shell meant, escapes undone.

#include "app/main_window_actions.hpp"
#include "app/main_window_service.hpp"
#include "app/shell.hpp"
#include "gui_fixture.hpp"
#include "mail_menu/mail_actions.hpp"
#include "mail_menu/mailto.hpp"

#include <gtest/gtest.h>

namespace velmorant::gui {
namespace {

// Keeps every detail the shell sends, in order.
constexpr const char* listening_page = R"(<!doctype html><title>mail</title><script>
window.got = [];
addEventListener('velmorant-mail', (event) => got.push(['mail', event.detail]));
addEventListener('velmorant-mailto', (event) => got.push(['mailto', event.detail]));
addEventListener('velmorant-open-settings', (event) => got.push(['settings', event.detail]));
addEventListener('velmorant-open-mail', (event) => {
  got.push(['open', event.detail]);
  if (event.detail === '1') event.preventDefault();
});
</script>)";

TEST(MailEvents, ThePageGetsTheActionAndTheLinkTextsAsSent) {
    HttpServer server;
    server.serve("/", listening_page);
    GuiApp app({}, {});
    AppHandle handle = app.handle();
    auto shell = std::make_shared<Shell>();
    shell->origin.set(Url::parse(server.url("127.0.0.1", "/")));
    ASSERT_TRUE(handle.manage(shell));
    ASSERT_TRUE(handle.manage(make_main_window_service()));
    ASSERT_TRUE(handle.manage(std::make_shared<PendingMailto>()));
    Window window = app.open_window(window_on(server.url("127.0.0.1", "/")));
    ASSERT_TRUE(app.wait_for_page(window, server.url("127.0.0.1", "/")));

    Url link = Url::parse(R"(mailto:"john\doe"@example.com?subject=Hi%20there&body=a'b)").value();
    open_mailto(handle, link);
    // The link brought the window forward; "reply-all" needs the focus.
    ASSERT_TRUE(pump_until([&] { return window.is_focused(); }));
    run_mail_action(handle, "reply-all");
    run_mail_action(handle, "new");

    nlohmann::json got;
    ASSERT_TRUE(pump_until([&] {
        auto value = evaluate(app.native(window), "window.got");
        if (value) got = *value;
        return got.size() >= 3;
    })) << got.dump();
    using nlohmann::json;
    EXPECT_EQ(got, json::array({json::array({"mailto", std::string(link.href())}), json::array({"mail", "reply-all"}),
                                json::array({"mail", "new"})}));
    EXPECT_TRUE(handle.state<PendingMailto>().links.copy().empty());

    // The page that cancels an opening stays; one that does not moves to
    // the path.
    ASSERT_TRUE(evaluate(app.native(window), "got = []; true"));
    open_settings(handle);
    open_in_main_window(handle, "velmorant-open-mail", 1, "/?mail=1");
    ASSERT_TRUE(pump_until([&] { return evaluate(app.native(window), "got.length") == 2; }));
    EXPECT_EQ(evaluate(app.native(window), "got"), json::parse(R"([["settings", null], ["open", "1"]])"));
    EXPECT_EQ(window.url(), server.url("127.0.0.1", "/"));
    open_in_main_window(handle, "velmorant-open-mail", 2, "/?mail=2");
    ASSERT_TRUE(app.wait_for_page(window, server.url("127.0.0.1", "/?mail=2")));
}

}  // namespace
}  // namespace velmorant::gui
