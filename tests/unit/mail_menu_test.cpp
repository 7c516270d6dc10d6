/*
 * Checks the mail menus the app adds to its menu bar, driving a simulated app. Tests build the
 * standard bar or a hand-made one, then send mail_menu_state reports as the page bridge would and
 * read back which items are enabled and how three are labelled. Other tests run mail actions and
 * check that each reaches the page as an event script only when the main window shows the
 * backend's current origin, and which actions also bring the window forward.
 */
#include "mail_menu/mail_menu.hpp"

#include "app/menus.hpp"
#include "desktop/menu_accelerator.hpp"
#include "mail_menu/mail_actions.hpp"
#include "runtime/page_scripts.hpp"

#include "../support/sim_app.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>

namespace velmorant {
namespace {

using nlohmann::json;
using testing::SimApp;
using Strings = std::vector<std::string>;

constexpr const char* backend = "http://127.0.0.1:5173";
// The calls a simulated window records, in order, when it is brought forward.
const Strings window_shown = {"unminimize", "show", "focus"};

std::string mail_script(std::string_view action) { return page_event_script("velmorant-mail", action); }

class MailMenuTest : public ::testing::Test {
protected:
    // bar, top and item look entries up in the simulated menu bar; item ids are the action name
    // prefixed with "mail:".
    const MenuEntrySpec& bar() { return *sim.platform.menus().menu_bar; }
    const MenuEntrySpec& top(std::string_view title) { return *SimMenus::find_submenu(bar(), title); }
    const MenuEntrySpec& item(std::string_view action) {
        return *SimMenus::find(bar(), fmt::format("mail:{}", action));
    }

    // The main window with the backend's page loaded, not in front.
    SimWindow& backend_page() {
        SimWindow& window = sim.open_main_window();
        // The origin is set before the load so the loaded page counts as the backend's.
        sim.shell().origin.set(Url::parse(backend));
        window.load(fmt::format("{}/?view=mail", backend));
        return window;
    }

    // Sends `mail_menu_state` from `window` as the bridge hands it over, and
    // answers what the command answered.
    json report(const std::string& args, const std::string& window = "main") {
        // The responder stores {"value": v} on success or {"error": v} on failure; the answer is
        // read as soon as the call returns.
        auto answer = std::make_shared<json>();
        CommandResponder responder([answer](bool ok, json value) { *answer = {{ok ? "value" : "error", value}}; });
        // The sending window is named by label, "main" unless a test passes another.
        CommandRequest request{"mail_menu_state", json::parse(args), *app.window(window), backend, responder};
        answer_mail_menu_state(app, request);
        return *answer;
    }

    // What the eleven changing items show: enabled or not, and their labels.
    std::map<std::string, bool> enabled() {
        std::map<std::string, bool> shown;
        // These are the items a report can enable or disable; new, search and check are left out
        // because they stay enabled.
        for (const char* action : {"read-all", "reply", "reply-all", "forward", "read", "flag", "junk", "archive",
                                   "delete", "print", "save-source"}) {
            shown[action] = item(action).enabled;
        }
        return shown;
    }
    // read, flag and junk are the items whose labels change with the unread, flagged and junk
    // fields.
    Strings labels() { return {item("read").text, item("flag").text, item("junk").text}; }

    SimApp sim;
    // app is initialised from sim, so sim must stay declared before it.
    AppHandle app = sim.handle();
};

TEST_F(MailMenuTest, TheItemsJoinFileAndEditAndTwoSubmenusStandBeforeWindow) {
    ASSERT_TRUE(build_app_menu(app));
    // The bar gains Mailbox and Message ahead of Window, and File, Edit and a Find submenu receive
    // their items.
    EXPECT_EQ(SimMenus::texts(bar()), (Strings{"", "File", "Edit", "View", "Mailbox", "Message", "Window"}));
    EXPECT_EQ(SimMenus::texts(top("File")),
              (Strings{"New Message", "-", "Close Window", "-", "Save Email to Downloads", "Print…"}));
    EXPECT_EQ(SimMenus::texts(top("Edit")),
              (Strings{"Undo", "Redo", "-", "Cut", "Copy", "Paste", "Delete", "Select All", "-", "Find"}));
    EXPECT_EQ(SimMenus::texts(top("Find")), Strings{"Search Mail"});
    EXPECT_EQ(SimMenus::texts(top("Mailbox")), (Strings{"Get New Mail", "-", "Mark All as Read"}));
    EXPECT_EQ(SimMenus::texts(top("Message")), (Strings{"Reply", "Reply All", "Forward", "-", "Mark as Unread", "Flag",
                                                        "-", "Move to Junk", "Archive"}));

    // Only the three that need no mail start enabled; each has its accelerator.
    for (const MailAction& action : mail_actions) {
        const MenuEntrySpec& shown = item(action.id);
        EXPECT_EQ(shown.text, action.label);
        // Every other item waits for a report from the page.
        EXPECT_EQ(shown.enabled, action.id == "new" || action.id == "search" || action.id == "check") << action.id;
        // read-all is the only item without a key.
        EXPECT_EQ(shown.accelerator.has_value(), action.id != "read-all") << action.id;
    }
    EXPECT_EQ(item("archive").accelerator, (Accelerator{Accelerator::Control | Accelerator::Command, "A"}));
    EXPECT_EQ(item("delete").accelerator, (Accelerator{Accelerator::CommandOrControl, "Backspace"}));
    EXPECT_EQ(item("print").text.size(), 8u);  // the ellipsis is one character
}

TEST_F(MailMenuTest, ABarWithoutFileOrWindowStillGetsTheRest) {
    // A lowercase "file" is not taken for File, so New Message and Print go nowhere; Edit gets
    // only Delete and Find; neither "window" nor "Window " matches Window, so Mailbox and Message
    // go at the end.
    Menu custom = Menu::create(app);
    Submenu lower_file = Submenu::create(app, "file");
    Submenu edit = Submenu::create(app, "Edit");
    ASSERT_TRUE(custom.append(lower_file));
    ASSERT_TRUE(custom.append(MenuItem::create(app, "plain", "Plain", true).value()));
    ASSERT_TRUE(custom.append(edit));
    ASSERT_TRUE(custom.append(Submenu::create(app, "window")));
    ASSERT_TRUE(custom.append(Submenu::create(app, "Window ")));
    ASSERT_TRUE(build_mail_menu(app, custom, handle_mail_menu_event));
    ASSERT_TRUE(app.set_menu(custom));

    EXPECT_EQ(SimMenus::texts(bar()), (Strings{"file", "Plain", "Edit", "window", "Window ", "Mailbox", "Message"}));
    EXPECT_TRUE(lower_file.items().empty());
    EXPECT_EQ(SimMenus::texts(top("Edit")), (Strings{"Delete", "-", "Find"}));
    EXPECT_FALSE(SimMenus::find(bar(), "mail:new"));
    EXPECT_FALSE(SimMenus::find(bar(), "mail:print"));

    // The items that stand nowhere still follow the page.
    sim.open_main_window();
    // The menu state still exists, so print and save source follow the open field even though no
    // item for them is shown.
    EXPECT_EQ(report(R"({"state": {"open": true}})"), (json{{"value", nullptr}}));
    EXPECT_TRUE(app.state<MailMenu>().print.is_enabled());
    EXPECT_TRUE(app.state<MailMenu>().save_source.is_enabled());
}

TEST_F(MailMenuTest, EntriesOfEveryKindCountForThePlaceOfWindow) {
    Menu custom = Menu::create(app);
    ASSERT_TRUE(custom.append(MenuItem::create(app, "plain", "Plain", true).value()));
    ASSERT_TRUE(custom.append(Submenu::create(app, "Window")));
    ASSERT_TRUE(custom.append(Submenu::create(app, "Window")));
    ASSERT_TRUE(build_mail_menu(app, custom, handle_mail_menu_event));
    std::vector<MenuEntry> entries = custom.items();
    // Plain takes index 0, so Mailbox and Message go in at 1 and 2 and the first Window moves to
    // 3; the second Window is left alone.
    EXPECT_EQ(find_window_submenu(entries), 3u);
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(std::get<Submenu>(entries[1]).title(), "Mailbox");
    EXPECT_EQ(std::get<Submenu>(entries[2]).title(), "Message");
}

TEST_F(MailMenuTest, EachReportReplacesTheLastOne) {
    ASSERT_TRUE(build_app_menu(app));
    sim.open_main_window();
    using Enabled = std::map<std::string, bool>;
    // Builds the full map of the eleven items, all off except those named.
    auto only = [](std::initializer_list<const char*> on) {
        Enabled all{{"read-all", false}, {"reply", false}, {"reply-all", false},  {"forward", false},
                    {"read", false},     {"flag", false},  {"junk", false},       {"archive", false},
                    {"delete", false},   {"print", false}, {"save-source", false}};
        for (const char* action : on) all[action] = true;
        return all;
    };
    const Strings start_labels = {"Mark as Unread", "Flag", "Move to Junk"};
    struct Case {
        const char* args;
        Enabled enabled;
        Strings labels;
    } cases[] = {
        {R"({"state": [true, true, true, true, true, true, true]})",
         only({"read-all", "reply", "reply-all", "forward", "read", "flag", "junk", "archive", "delete", "print",
               "save-source"}),
         {"Mark as Read", "Remove Flag", "Not Junk"}},
        {R"({"state": {"chosen": true, "unread": true}})",
         only({"read", "flag", "junk", "archive", "delete"}),
         {"Mark as Read", "Flag", "Move to Junk"}},
        {R"({"state": {"open": true, "size": 3}})", only({"print", "save-source"}), start_labels},
        {R"({"state": {"answer": true, "readAll": true, "flagged": true}})",
         only({"reply", "reply-all", "forward", "read-all"}),
         {"Mark as Unread", "Remove Flag", "Move to Junk"}},
        {R"({"state": null})", only({}), start_labels},
        {R"({"state": [false, false, false, false, false, false, true]})",
         only({}),
         {"Mark as Unread", "Flag", "Not Junk"}},
        {R"({})", only({}), start_labels},
    };
    // chosen enables read, flag, junk, archive and delete; answer enables reply, reply all and
    // forward; readAll enables mark all as read; open enables print and save source; unread,
    // flagged and junk only relabel. The sixth case sets junk alone, so the label reads Not Junk
    // while the item stays disabled because nothing is chosen. Extra keys such as size are
    // ignored, and a null or missing state turns everything off.
    for (const Case& c : cases) {
        EXPECT_EQ(report(c.args), (json{{"value", nullptr}})) << c.args;
        EXPECT_EQ(enabled(), c.enabled) << c.args;
        EXPECT_EQ(labels(), c.labels) << c.args;
    }
    // These three stay enabled through every report.
    for (const char* always : {"new", "search", "check"}) EXPECT_TRUE(item(always).enabled) << always;
}

TEST_F(MailMenuTest, ARefusedReportOrOneFromAnotherWindowLeavesTheMenu) {
    ASSERT_TRUE(build_app_menu(app));
    sim.open_main_window();
    // A known state is set first so that any change made by the refused reports would show.
    ASSERT_EQ(report(R"({"state": {"chosen": true, "flagged": true}})"), (json{{"value", nullptr}}));
    auto before = enabled();
    Strings labels_before = labels();

    // Eight elements exceed the seven fields; each refusal carries the reader's message behind the
    // argument and command names.
    EXPECT_EQ(report(R"({"state": [true, true, true, true, true, true, true, true]})"),
              (json{{"error",
                     "invalid args `state` for command `mail_menu_state`: "
                     "invalid length 8, expected fewer elements in array"}}));
    EXPECT_EQ(report(R"({"state": {"open": "yes"}})"), (json{{"error",
                                                              "invalid args `state` for command `mail_menu_state`: "
                                                              "invalid type: string \"yes\", expected a boolean"}}));
    EXPECT_EQ(report(R"({"state": true})"), (json{{"error",
                                                   "invalid args `state` for command `mail_menu_state`: "
                                                   "invalid type: boolean `true`, expected struct MailState"}}));

    WindowBuilder other;
    other.spec.label = "other";
    ASSERT_TRUE(build_window(app, std::move(other)));
    // The report from another window is answered with a null value, but unlike a null state from
    // main it leaves the menu as it was.
    EXPECT_EQ(report(R"({"state": null})", "other"), (json{{"value", nullptr}}));

    EXPECT_EQ(enabled(), before);
    EXPECT_EQ(labels(), labels_before);
}

TEST_F(MailMenuTest, AReportBeforeTheMenuIsBuiltChangesNothing) {
    sim.open_main_window();
    EXPECT_EQ(report(R"({"state": {"open": true}})"), (json{{"value", nullptr}}));
    // An early report does not create the menu state.
    EXPECT_EQ(app.try_state<MailMenu>(), nullptr);
}

TEST_F(MailMenuTest, ActionsReachTheBackendPageWhenTheWindowIsReady) {
    ASSERT_TRUE(build_app_menu(app));
    SimWindow& window = backend_page();
    // Most actions need the window focused: reply and delete are dropped while another application
    // is in front, check runs in the background, and new and search run and bring the window
    // forward. Unknown or wrongly cased names do nothing.
    struct Case {
        const char* action;
        bool focused;
        bool dispatched;
        bool shown;
    } cases[] = {
        {"reply", true, true, false},    {"reply", false, false, false},  // another application is in front
        {"delete", false, false, false}, {"check", false, true, false},   // works in the background
        {"new", false, true, true},                                       // brings the window forward
        {"search", false, true, true},   {"save-source", true, true, false}, {"bogus", true, false, false},
        {"", true, false, false},        {"Reply", true, false, false},
    };
    for (const Case& c : cases) {
        window.fire({c.focused ? WindowEvent::Kind::Focused : WindowEvent::Kind::Unfocused});
        // Records are cleared after the focus event so only the action's effects are compared.
        window.calls.clear();
        window.scripts.clear();
        run_mail_action(app, c.action);
        EXPECT_EQ(window.scripts, c.dispatched ? Strings{mail_script(c.action)} : Strings{}) << c.action;
        EXPECT_EQ(window.calls, c.shown ? window_shown : Strings{}) << c.action;
    }
}

TEST_F(MailMenuTest, WithoutABackendPageActionsAreDroppedYetNewStillShowsTheWindow) {
    ASSERT_TRUE(build_app_menu(app));
    SimWindow& window = sim.open_main_window();  // the start page

    // With no backend origin yet, new still brings the window forward but sends nothing.
    run_mail_action(app, "new");
    EXPECT_EQ(window.calls, window_shown);
    EXPECT_TRUE(window.scripts.empty()) << "no origin yet";

    sim.shell().origin.set(Url::parse(backend));
    // The origin is known but the window still shows the start page, so nothing is sent although
    // it is focused.
    run_mail_action(app, "reply");  // focused now, but on the start page
    run_mail_action(app, "check");
    EXPECT_TRUE(window.scripts.empty());

    // A page still open from an older origin gets nothing either.
    window.load(fmt::format("{}/", backend));
    // The page loaded under port 5173 no longer matches the announced origin, so it is not treated
    // as the backend page.
    sim.shell().origin.set(Url::parse("http://127.0.0.1:5174"));
    run_mail_action(app, "check");
    EXPECT_TRUE(window.scripts.empty());
}

TEST_F(MailMenuTest, WithoutAMainWindowNothingIsShown) {
    ASSERT_TRUE(build_app_menu(app));
    sim.shell().origin.set(Url::parse(backend));
    WindowBuilder other;
    other.spec.label = "other";
    other.spec.url = backend;
    ASSERT_TRUE(build_window(app, std::move(other)));
    sim.platform.run_until_idle();
    // ready_main_window gives false when no window is labelled main, even with another window on
    // the backend page.
    EXPECT_FALSE(ready_main_window(app, "new"));
    run_mail_action(app, "new");
    EXPECT_TRUE(sim.platform.window("other")->calls.empty());
    EXPECT_TRUE(sim.platform.window("other")->scripts.empty());
}

TEST_F(MailMenuTest, ChoosingAnItemOrPressingItsKeysSendsTheAction) {
    ASSERT_TRUE(build_app_menu(app));
    SimWindow& window = backend_page();
    window.fire({WindowEvent::Kind::Focused});

    EXPECT_TRUE(sim.platform.menus().activate("mail:check"));
    // activate returns false for a disabled item.
    EXPECT_FALSE(sim.platform.menus().activate("mail:reply-all")) << "disabled until the page reports";
    report(R"({"state": {"answer": true}})");
    EXPECT_TRUE(sim.platform.menus().activate("mail:reply-all"));
    // Shift+CmdOrCtrl+F is forward's key, so pressing it sends forward.
    EXPECT_TRUE(sim.platform.menus().press("Shift+CmdOrCtrl+F"));
    // Scripts arrive in the order the actions ran.
    EXPECT_EQ(window.scripts, (Strings{mail_script("check"), mail_script("reply-all"), mail_script("forward")}));
}

}  // namespace
}  // namespace velmorant
