/*
 * Drives the page command handler through a simulated platform. The fixture builds an app with
 * handle_command, a notification environment and a page sheet, then opens a main window and a
 * second one on the app's own page. call sends a command message from the main window with a
 * local-server origin and waits for one answer, so it passes through the permission test.
 * handle_from calls the handler directly as the bridge would, skipping that test. The tests cover
 * each command's answer and side effects, the refusal of look-alike names, sheet_shown's argument
 * checks, main-window-only effects, and work that runs after the answer.
 */
#include "app/page_commands.hpp"
#include "app/default_mail_app.hpp"
#include "app/main_window_actions.hpp"
#include "app/notification_environment.hpp"
#include "config/app_context.hpp"
#include "print/print.hpp"
#include "runtime/app.hpp"
#include "sim/sim_platform.hpp"

#include "../integration/scoped_environment.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace velmorant {
namespace {

using nlohmann::json;

// Built once, so counting reloads compares each recorded script with the exact reload text.
const std::string reload_script = reload_page_script();

class PageCommands : public ::testing::Test {
protected:
    // The app must be built before any window is opened, because open_window reaches the app
    // through handle().
    PageCommands() {
        auto built = AppBuilder()
                         .invoke_handler(handle_command)
                         .manage(make_notification_environment())
                         .manage(std::make_shared<PageSheet>())
                         .build(sim, build_app_context());
        EXPECT_TRUE(built);
        app.emplace(std::move(*built));
        main = &open_window("main");
        other = &open_window("other");
    }

    // Runs the platform until idle after building, so the window exists when it is looked up by
    // label.
    SimWindow& open_window(const std::string& label) {
        WindowBuilder builder;
        builder.spec.label = label;
        builder.spec.url = "velmorant://localhost/index.html";
        EXPECT_TRUE(build_window(handle(), std::move(builder)));
        sim.run_until_idle();
        return *sim.window(label);
    }

    AppHandle handle() const { return app->handle(); }

    // Sends `command` from the backend's page in the main window and answers
    // the bridge's reply, waiting for commands that answer from a thread.
    json call(const std::string& command, json args = json::object()) {
        size_t before = main->answers.size();
        main->send(json{{"cmd", command}, {"args", std::move(args)}}.dump(), "http://127.0.0.1:5173");
        // Sleeps 1 ms only when a pump ran no work, and gives up after 10 s.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (main->answers.size() == before && std::chrono::steady_clock::now() < deadline) {
            if (sim.run_until_idle() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Anything but exactly one new answer gives <no single answer>, so a missing or doubled
        // reply fails the comparison.
        if (main->answers.size() != before + 1) return "<no single answer>";
        return json::parse(main->answers.back());
    }

    // Calls the handler the way the bridge does, from `window`, bypassing the
    // permission test; answers whether it took the request and what it answered.
    std::pair<bool, std::optional<json>> handle_from(const SimWindow& window, const std::string& command,
                                                     json args = json::object()) {
        // Unlike call, this reads the answer only once handle_command returns. Only an answer
        // given during the call shows up; anything later leaves the optional empty.
        auto answer = std::make_shared<std::optional<json>>();
        CommandResponder responder([answer](bool ok, json value) {
            *answer = json{{"ok", ok}, {ok ? "value" : "error", value}};
        });
        CommandRequest request{command, std::move(args), *handle().window(window.spec.label), "velmorant://localhost",
                               responder};
        bool taken = handle_command(handle(), request);
        return {taken, answer->has_value() ? std::optional(**answer) : std::nullopt};
    }

    // The two answer shapes the bridge sends back: a value under ok, or an error text.
    static json ok(json value) { return json{{"ok", true}, {"value", std::move(value)}}; }
    static json error(std::string text) { return json{{"ok", false}, {"error", std::move(text)}}; }

    SimPlatform sim;
    std::optional<App> app;
    SimWindow* main = nullptr;
    SimWindow* other = nullptr;
};

// Each case must answer exactly as listed. After the loop, the side effects of sheet_shown,
// print_mail and clear_app_cache are checked.
TEST_F(PageCommands, EveryCommandAnswersThroughTheBridge) {
    testing::ScopedEnvironment environment;
    environment.set("PATH", "/nonexistent");  // no settings program may start here

    struct Case {
        std::string command;
        json args;
        json answer;
    } cases[] = {
        {"print_mail", json::object(), ok(nullptr)},
        {"sheet_shown", {{"shown", true}}, ok(nullptr)},
        {"clear_app_cache", json::object(), ok(nullptr)},
        {"open_notification_settings", json::object(), ok(nullptr)},
        // The test program lies in no bundle.
        {"mail_app_state", json::object(), ok(nullptr)},
        {"make_mail_app_default", json::object(), error(std::string(not_an_app_error))},
        {"mail_menu_state", {{"state", nullptr}}, ok(nullptr)},
        {"ask_notifications", json::object(), ok("unavailable")},
        {"notification_permission", json::object(), ok("unavailable")},
    };
    for (const Case& c : cases) EXPECT_EQ(call(c.command, c.args), c.answer) << c.command;
    // sheet_shown set the flag, print_mail printed once with print_margin_points, and
    // clear_app_cache cleared the main window's cache once.
    EXPECT_TRUE(sheet_open(handle()));
    EXPECT_EQ(main->prints, std::vector<double>{print_margin_points});
    EXPECT_EQ(main->cache_clears, 1);
}

// Each name is off by case, a surrounding space, a suffix, a trailing newline, a hyphen or a
// dropped letter. call gets the ACL refusal text back, and handle_from shows the handler neither
// takes nor answers the name.
TEST_F(PageCommands, NamesThatOnlyResembleACommandAreRefusedAtThePermissionTest) {
    for (std::string name : {"Print_mail", "PRINT_MAIL", "print_mail ", " print_mail", "print_mail2", "sheet_shown\n",
                             "print-mail", "print_mai"}) {
        EXPECT_EQ(call(name), error("Command " + name + " not allowed by ACL")) << name;
        // Even past the tables, the handler would not take them.
        auto [taken, answer] = handle_from(*main, name);
        EXPECT_FALSE(taken) << name;
        EXPECT_FALSE(answer) << name;
    }
    EXPECT_TRUE(main->prints.empty());
}

// The flag is set true first, so any change is visible. A missing key, a string, a number or null
// gives the matching argument error and leaves the flag set; only a real false clears it.
TEST_F(PageCommands, SheetShownNeedsABooleanAndChangesNothingWithout) {
    set_sheet_open(handle(), true);
    std::string missing = argument_error("sheet_shown", "shown", "missing required key");
    std::string not_boolean = argument_error("sheet_shown", "shown", "expected a boolean");
    EXPECT_EQ(call("sheet_shown"), error(missing));
    EXPECT_EQ(call("sheet_shown", {{"shown", "false"}}), error(not_boolean));
    EXPECT_EQ(call("sheet_shown", {{"shown", 0}}), error(not_boolean));
    EXPECT_EQ(call("sheet_shown", {{"shown", nullptr}}), error(not_boolean));
    EXPECT_TRUE(sheet_open(handle()));
    EXPECT_EQ(call("sheet_shown", {{"shown", false}}), ok(nullptr));
    EXPECT_FALSE(sheet_open(handle()));
}

// From the second window both commands are taken and answer null. Yet, even after queued work
// runs, the flag stays clear and neither window has printed.
TEST_F(PageCommands, OnlyTheMainWindowSetsTheSheetFlagOrPrints) {
    EXPECT_EQ(handle_from(*other, "sheet_shown", {{"shown", true}}), std::pair(true, std::optional(ok(nullptr))));
    EXPECT_EQ(handle_from(*other, "print_mail"), std::pair(true, std::optional(ok(nullptr))));
    sim.run_until_idle();
    EXPECT_FALSE(sheet_open(handle()));
    EXPECT_TRUE(other->prints.empty());
    EXPECT_TRUE(main->prints.empty());
}

// The answer is already sent when send returns, but printing only happens once queued work runs.
TEST_F(PageCommands, PrintingWaitsForTheAnswerToReachThePage) {
    size_t before = main->answers.size();
    main->send(R"({"cmd":"print_mail"})", "velmorant://localhost");
    EXPECT_EQ(main->answers.size(), before + 1);
    EXPECT_TRUE(main->prints.empty());
    sim.run_until_idle();
    EXPECT_EQ(main->prints, std::vector<double>{43.0});
}

TEST_F(PageCommands, ClearAppCacheAnswersFirstAndReloadsEveryPageOnceTheCachesAreGone) {
    auto reloads = [](const SimWindow& window) { return std::ranges::count(window.scripts, reload_script); };

    EXPECT_EQ(call("clear_app_cache"), ok(nullptr));
    // The removal runs in the main window only, and reloads wait until it finishes.
    EXPECT_EQ(main->cache_clears, 0);  // the removal is posted after the answer
    sim.run_until_idle();
    EXPECT_EQ(main->cache_clears, 1);
    EXPECT_EQ(other->cache_clears, 0);
    EXPECT_EQ(reloads(*main) + reloads(*other), 0);

    // Finishing the main window's removals is what reloads the pages, once in each open window.
    main->finish_cache_removals();
    sim.run_until_idle();
    EXPECT_EQ(reloads(*main), 1);
    EXPECT_EQ(reloads(*other), 1);
}

// When posting to the main thread fails, the command answers with the event-loop error and clears
// no cache.
TEST_F(PageCommands, ClearAppCacheReportsWorkThatCannotReachTheMainThread) {
    sim.fail_posts(true);
    EXPECT_EQ(call("clear_app_cache"), error("the event loop is no longer running"));
    sim.fail_posts(false);
    EXPECT_EQ(main->cache_clears, 0);
}

}  // namespace
}  // namespace velmorant
