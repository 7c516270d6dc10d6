/*
 * Checks how new-mail notices become banners and postings to a simulated desktop notification
 * center. make_banner turns a News into identifier, title, subtitle, body and thread;
 * parse_notification_id reads an identifier back into its open target; notify_new_mail and
 * post_notification hand banners to the center after asking permission. The fixture runs on a
 * simulated app with the permission and settings waits cut to 20 ms, and calls the page command
 * handler the way the bridge does. Each test follows a posting, status read or click through the
 * center's counters, its delivered list and its scripted answers, or through the window's recorded
 * scripts and calls.
 */
#include "banner/notifications.hpp"
#include "app/page_commands.hpp"
#include "banner/banner.hpp"
#include "banner/notification_environment.hpp"
#include "runtime/page_scripts.hpp"

#include "../support/captured_output.hpp"
#include "../support/sim_app.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <thread>

namespace velmorant {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Answer = SimNotifications::Answer;
using Auth = NotificationAuthorization;

// Fixes message 42, the colour, count 3 and the open label, so each case varies only project,
// title, icon, person flag, line, sender and about. The fixed message is why every expected
// identifier starts with mail.42.
News news(std::optional<uint64_t> project, std::string title, std::string icon, bool person, std::string line,
          std::string from, std::string about) {
    return News{.project = project,
                .message = 42,
                .title = std::move(title),
                .icon = std::move(icon),
                .person = person,
                .colour = "#336699",
                .line = std::move(line),
                .from = std::move(from),
                .about = std::move(about),
                .count = 3,
                .open = "Open"};
}

// The cases trace each rule in turn. The icon is put before the title ("🔨 Hello") unless it is the
// title's initials (HB for Harbour Builds, ÉØ beyond ASCII) or the News is from a person. A
// project adds .project.N to both the identifier and the thread. A sender becomes the subtitle.
// The body is about when set; otherwise it is the line, unless there is a person or a sender. The
// last case uses 18446744073709551615, the largest uint64_t, to show the full range reaches the
// identifier.
TEST(Banner, IsMadeFromTheNews) {
    struct Case {
        const char* what;
        News news;
        Banner banner;
    } cases[] = {
        {"no project, no sender: the line is the body",
         news(std::nullopt, "Hello", "🔨", false, "line", "", ""),
         {"mail.42", "🔨 Hello", "", "line", "mail"}},
        {"initials repeat the name: not in the title",
         news(std::nullopt, "Harbour Builds", "HB", false, "line", "", ""),
         {"mail.42", "Harbour Builds", "", "line", "mail"}},
        {"initials beyond ASCII",
         news(std::nullopt, "Émile Ørsted", "ÉØ", false, "line", "", ""),
         {"mail.42", "Émile Ørsted", "", "line", "mail"}},
        {"a project",
         news(7, "Hello", "", false, "line", "", ""),
         {"mail.42.project.7", "Hello", "", "line", "project.7"}},
        {"a person: no icon in the title, no line",
         news(std::nullopt, "Hello", "AB", true, "line", "", ""),
         {"mail.42", "Hello", "", "", "mail"}},
        {"a sender: the subtitle, no line",
         news(std::nullopt, "Hello", "", false, "line", "Ann", ""),
         {"mail.42", "Hello", "Ann", "", "mail"}},
        {"about wins",
         news(18446744073709551615u, "Hello", "AB", true, "line", "Ann", "about"),
         {"mail.42.project.18446744073709551615", "Hello", "Ann", "about", "project.18446744073709551615"}},
    };
    for (const Case& c : cases) EXPECT_EQ(make_banner(c.news), c.banner) << c.what;
}

// Only mail.N and mail.N.project.M are accepted, and a project, when present, becomes the target.
// The mail number must still parse: mail.x.project.7 is refused. A number may carry one leading
// plus sign and leading zeros (007 gives 7). A minus sign, spaces, a 0x prefix, a second plus, an
// extra or empty segment, a segment other than project, or a capitalised prefix is refused. A
// value one past the largest uint64_t is refused rather than wrapped.
TEST(Banner, IdentifiersParseBackToTheirTarget) {
    using Kind = OpenTarget::Kind;
    struct Case {
        const char* identifier;
        std::optional<OpenTarget> target;
    } cases[] = {
        {"mail.42", OpenTarget{Kind::Mail, 42}},
        {"mail.+42", OpenTarget{Kind::Mail, 42}},
        {"mail.007", OpenTarget{Kind::Mail, 7}},
        {"mail.42.project.7", OpenTarget{Kind::Project, 7}},
        {"mail.42.project.+7", OpenTarget{Kind::Project, 7}},
        {"mail.18446744073709551615", OpenTarget{Kind::Mail, 18446744073709551615u}},
        {"mail.18446744073709551616", std::nullopt},
        {"mail.42.project.18446744073709551616", std::nullopt},
        {"mail.x.project.7", std::nullopt},
        {"mail.42.project", std::nullopt},
        {"mail.42.project.7.1", std::nullopt},
        {"mail.42.group.7", std::nullopt},
        {"mail.42.project.", std::nullopt},
        {"Mail.42", std::nullopt},
        {"mail.", std::nullopt},
        {"mail", std::nullopt},
        {"", std::nullopt},
        {"mail.-1", std::nullopt},
        {"mail.+", std::nullopt},
        {"mail.++1", std::nullopt},
        {"mail. 1", std::nullopt},
        {"mail.1 ", std::nullopt},
        {"mail.0x1", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_notification_id(c.identifier), c.target) << c.identifier;
}

class Notifications : public ::testing::Test {
protected:
    // Pretends the program runs inside an app bundle, since outside one nothing is asked or
    // posted. It keeps the opened main window for the tests that load a page and read its scripts
    // and calls.
    Notifications() {
        NotificationEnvironment& notification_environment = app.handle().state<NotificationEnvironment>();
        notification_environment.in_app_bundle = [] { return true; };
        // Answers that do not come are given up on quickly here.
        notification_environment.permission_answer_limit = 20ms;
        notification_environment.settings_limit = 20ms;
        window = &app.open_main_window();
    }

    // From here on the bundle test answers false. Posting then logs the bundle message, and both
    // permission commands answer unavailable without asking the center or reading its settings.
    void outside_the_bundle() {
        app.handle().state<NotificationEnvironment>().in_app_bundle = [] { return false; };
    }
    SimNotifications& center() { return app.platform.notifications(); }
    AppHandle handle() const { return app.handle(); }

    // Calls the command handler as the bridge does and waits for the answer.
    json command(const std::string& name) {
        // Some commands answer from a thread of their own.
        struct Reply {
            std::mutex mutex;
            std::optional<json> value;
        };
        // The responder holds its own reference to the reply, so an answer given from another
        // thread after this call has moved on still writes to live memory.
        auto answer = std::make_shared<Reply>();
        // The answer is wrapped as {"ok", "value"} whether or not the command succeeded.
        CommandResponder responder([answer](bool ok, json value) {
            std::lock_guard lock(answer->mutex);
            answer->value = json{{"ok", ok}, {"value", value}};
        });
        // The request comes from the main window with the app's own origin and an empty argument
        // object.
        CommandRequest request{name, json::object(), *handle().window(std::string(main_window_label)),
                               "velmorant://localhost", responder};
        EXPECT_TRUE(handle_command(handle(), request));
        auto given = [&] {
            std::lock_guard lock(answer->mutex);
            return answer->value;
        };
        // Pumps the app until the reply is set. The mutex guards the reply because it can be
        // written from another thread while this one reads it.
        EXPECT_TRUE(app.pump_until([&] { return given().has_value(); }));
        // On timeout the text <no answer> comes back, so the caller's comparison fails with a
        // readable value instead of throwing on an empty optional.
        return given().value_or("<no answer>");
    }

    testing::SimApp app;
    SimWindow* window = nullptr;
};

// Under the default script, which grants permission, one notify_new_mail logs the News count (3)
// and asks permission once. It then delivers a single request whose fields equal make_banner's for
// the same News, with sound on.
TEST_F(Notifications, NewMailIsPostedWithItsBanner) {
    // Only what is written between construction and end() is captured, so text() holds exactly
    // what the call logged.
    testing::CapturedOutput errors(STDERR_FILENO);
    notify_new_mail(handle(), news(7, "Hello", "✉", false, "line", "Ann", "about"));
    errors.end();
    EXPECT_EQ(errors.text(), "Velmorant shows new mail as a notification (3)\n");
    EXPECT_EQ(center().permission_requests(), 1);
    ASSERT_EQ(center().delivered().size(), 1u);
    NotificationRequest posted = center().delivered()[0];
    EXPECT_EQ(posted.identifier, "mail.42.project.7");
    EXPECT_EQ(posted.title, "✉ Hello");
    EXPECT_EQ(posted.subtitle, "Ann");
    EXPECT_EQ(posted.body, "about");
    EXPECT_EQ(posted.thread, "project.7");
    EXPECT_TRUE(posted.sound);
}

// Outside a bundle nothing reaches the center: no permission request, no settings read, no
// delivery. Both commands still answer ok with unavailable.
TEST_F(Notifications, OutsideTheBundleNothingIsAsked) {
    outside_the_bundle();
    testing::CapturedOutput errors(STDERR_FILENO);
    notify_new_mail(handle(), news(std::nullopt, "Hello", "", false, "line", "", ""));
    errors.end();
    EXPECT_EQ(errors.text(),
              "Velmorant shows new mail as a notification (3)\n"
              "Velmorant shows notifications only as an app in its bundle\n");
    EXPECT_EQ(command("ask_notifications"), (json{{"ok", true}, {"value", "unavailable"}}));
    EXPECT_EQ(command("notification_permission"), (json{{"ok", true}, {"value", "unavailable"}}));
    EXPECT_EQ(center().permission_requests(), 0);
    EXPECT_EQ(center().settings_reads(), 0);
    EXPECT_TRUE(center().delivered().empty());
}

// Each case changes one Script field from its defaults. A refused grant logs the Settings hint, an
// add error logs its message, and a question the desktop releases unanswered logs nothing. No case
// delivers anything.
TEST_F(Notifications, FailuresToPostAreLogged) {
    using Script = SimNotifications::Script;
    struct Case {
        void (*change)(Script&);
        std::string said;
    } cases[] = {
        {[](Script& s) { s.grant = false; }, "Velmorant may not show notifications (Settings)\n"},
        {[](Script& s) { s.add_error = "the server is gone"; },
         "Velmorant could not show a notification: the server is gone\n"},
        {[](Script& s) { s.permission_answer = Answer::Release; }, ""},
    };
    for (const Case& c : cases) {
        // A new Script for each case, so a change from one case does not carry into the next.
        Script script;
        c.change(script);
        center().script(script);
        testing::CapturedOutput errors(STDERR_FILENO);
        post_notification(handle(), make_banner(news(std::nullopt, "Hello", "", false, "line", "", "")));
        errors.end();
        EXPECT_EQ(errors.text(), c.said);
    }
    EXPECT_TRUE(center().delivered().empty());
}

// Every posting asks again and waits for no answer: the mail is posted once
// the answer comes.
TEST_F(Notifications, PostingDoesNotWaitForPermission) {
    // Answer::Never leaves every permission question pending until answer_permission_requests
    // settles it.
    center().script({.permission_answer = Answer::Never});
    post_notification(handle(), make_banner(news(std::nullopt, "Hello", "", false, "line", "", "")));
    post_notification(handle(), make_banner(news(7, "Hello", "", false, "line", "", "")));
    EXPECT_EQ(center().permission_requests(), 2);
    EXPECT_TRUE(center().delivered().empty());
    // Granting the pending questions delivers both postings in the order they were made, so the
    // second is the project one.
    center().answer_permission_requests(true);
    ASSERT_EQ(center().delivered().size(), 2u);
    EXPECT_EQ(center().delivered()[1].identifier, "mail.42.project.7");
}

// A flood of new mail keeps a few postings under way; the rest wait, the
// same identifier taking the place of its earlier posting, and a refusal
// is said once, not once per mail.
TEST_F(Notifications, AFloodOfNewMailKeepsFewPostingsUnderWay) {
    // The center holds this many postings in flight. Further postings wait, and their questions
    // are not asked yet.
    constexpr int under_way = static_cast<int>(NotificationPostings::max_in_flight);
    center().script({.permission_answer = Answer::Never});
    auto post = [this](uint64_t message, std::string title) {
        News mail = news(std::nullopt, std::move(title), "", false, "line", "", "");
        mail.message = message;
        post_notification(handle(), make_banner(mail));
    };
    for (int i = 0; i < under_way; ++i) post(static_cast<uint64_t>(i), "first");
    // With every slot taken, both of these wait. They share the identifier mail.1000, so the later
    // title replaces the earlier one.
    post(1000, "old");
    post(1000, "new");
    // Only the postings in flight have asked; the waiting one has not.
    EXPECT_EQ(center().permission_requests(), under_way);
    // Several rounds let the waiting posting ask and be answered after the first ones finish. The
    // result is under_way + 1 deliveries, and the mail.1000 one carries the later title.
    for (int round = 0; round < 3; ++round) center().answer_permission_requests(true);
    ASSERT_EQ(center().delivered().size(), static_cast<size_t>(under_way) + 1);
    EXPECT_EQ(center().delivered().back().title, "new");

    center().script({.permission_answer = Answer::Never, .grant = false});
    testing::CapturedOutput errors(STDERR_FILENO);
    for (uint64_t i = 0; i < 5000; ++i) post(i % 500, "flood");
    // The under_way + 1 questions of the first part, plus one new question per freed slot; the
    // rest of the flood waits.
    EXPECT_EQ(center().permission_requests(), 2 * under_way + 1);
    for (int round = 0; round < 200; ++round) center().answer_permission_requests(false);
    errors.end();
    // Leaves out the first part's questions. The rest must fit within the slots plus the waiting
    // list, not grow with the 5000 postings.
    int asked = center().permission_requests() - (under_way + 1);
    EXPECT_LE(asked, under_way + static_cast<int>(NotificationPostings::max_waiting));
    // The refusal is logged once, although every question in the flood is refused.
    EXPECT_EQ(errors.text(), "Velmorant may not show notifications (Settings)\n");
}

// Without request, the authorization setting decides the status. NotDetermined gives Ask, Denied
// gives Denied, and the authorized, provisional and ephemeral kinds give Allowed. A settings read
// that gets no answer within its limit, or is released unanswered, gives Unavailable. With
// request, permission is asked first. An unanswered or released question gives Ask with no
// settings read. An answered one goes on to read the setting, which then decides.
TEST_F(Notifications, StatusFollowsTheDesktopsAnswers) {
    using Status = NotificationStatus;
    struct Case {
        const char* what;
        bool request;
        SimNotifications::Script script;
        Status status;
        int settings_reads;
    } cases[] = {
        {"not decided", false, {.authorization = Auth::NotDetermined}, Status::Ask, 1},
        {"denied", false, {.authorization = Auth::Denied}, Status::Denied, 1},
        {"authorized", false, {.authorization = Auth::Authorized}, Status::Allowed, 1},
        {"provisional", false, {.authorization = Auth::Provisional}, Status::Allowed, 1},
        {"ephemeral", false, {.authorization = Auth::Ephemeral}, Status::Allowed, 1},
        {"settings in no time", false, {.settings_answer = Answer::Never}, Status::Unavailable, 1},
        {"settings released unanswered", false, {.settings_answer = Answer::Release}, Status::Unavailable, 1},
        {"asked, then the setting", true, {.grant = false, .authorization = Auth::Denied}, Status::Denied, 1},
        {"asked, no answer in time", true, {.permission_answer = Answer::Never}, Status::Ask, 0},
        {"asked, released unanswered", true, {.permission_answer = Answer::Release}, Status::Ask, 0},
        {"asked, then settings in no time", true, {.settings_answer = Answer::Never}, Status::Unavailable, 1},
    };
    for (const Case& c : cases) {
        // A fresh app per case, so the script and the counters start clean, with the same short
        // limits as the fixture.
        testing::SimApp fresh;
        fresh.handle().state<NotificationEnvironment>().permission_answer_limit = 20ms;
        fresh.handle().state<NotificationEnvironment>().settings_limit = 20ms;
        SimNotifications& sim = fresh.platform.notifications();
        sim.script(c.script);
        EXPECT_EQ(notification_status(fresh.handle(), c.request), c.status) << c.what;
        EXPECT_EQ(sim.permission_requests(), c.request ? 1 : 0) << c.what;
        EXPECT_EQ(sim.settings_reads(), c.settings_reads) << c.what;
        // Answers after the wait are lost without harm.
        sim.answer_permission_requests(true);
        sim.answer_settings_reads(Auth::Authorized);
    }
}

// With 60 s limits, a thread plays the desktop. It answers the question only once it is asked, and
// the settings read only once it is made, so the status call has to wait through both. The refused
// grant does not decide the outcome: the Provisional setting read afterwards gives Allowed.
TEST_F(Notifications, StatusWaitsForAnAnswerWithinItsLimit) {
    app.handle().state<NotificationEnvironment>().permission_answer_limit = 60s;
    app.handle().state<NotificationEnvironment>().settings_limit = 60s;
    center().script({.permission_answer = Answer::Never, .settings_answer = Answer::Never});
    std::thread desktop([&] {
        while (center().permission_requests() == 0) std::this_thread::sleep_for(1ms);
        center().answer_permission_requests(false);
        while (center().settings_reads() == 0) std::this_thread::sleep_for(1ms);
        center().answer_settings_reads(Auth::Provisional);
    });
    EXPECT_EQ(notification_status(handle(), true), NotificationStatus::Allowed);
    desktop.join();
}

// A desktop that drops a question answers it: the wait ends then, not at
// its limit.
TEST_F(Notifications, StatusEndsTheWaitWhenTheQuestionIsReleased) {
    struct Case {
        bool request;
        SimNotifications::Script script;
        NotificationStatus status;
    } cases[] = {
        {false, {.settings_answer = Answer::Release}, NotificationStatus::Unavailable},
        {true, {.permission_answer = Answer::Release}, NotificationStatus::Ask},
    };
    for (const Case& c : cases) {
        testing::SimApp fresh;
        fresh.handle().state<NotificationEnvironment>().permission_answer_limit = 30s;
        fresh.handle().state<NotificationEnvironment>().settings_limit = 30s;
        fresh.platform.notifications().script(c.script);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(notification_status(fresh.handle(), c.request), c.status) << c.request;
        // 15 s is half of the 30 s limit, so a pass shows that the release, not the limit, ended
        // the wait.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 15s) << c.request;
    }
}

// The command answers are the status names in lower case. notification_permission leaves the
// permission count as it was, while ask_notifications raises it. A question left unanswered
// reports ask, and a settings read left unanswered reports unavailable.
TEST_F(Notifications, CommandsAnswerTheStatusText) {
    center().script({.authorization = Auth::Denied});
    EXPECT_EQ(command("notification_permission"), (json{{"ok", true}, {"value", "denied"}}));
    EXPECT_EQ(center().permission_requests(), 0);
    EXPECT_EQ(command("ask_notifications"), (json{{"ok", true}, {"value", "denied"}}));
    EXPECT_EQ(center().permission_requests(), 1);
    // Each script is built from the defaults, so only the named field differs from a fresh center.
    center().script({.permission_answer = Answer::Never});
    EXPECT_EQ(command("ask_notifications"), (json{{"ok", true}, {"value", "ask"}}));
    center().script({.settings_answer = Answer::Never});
    EXPECT_EQ(command("notification_permission"), (json{{"ok", true}, {"value", "unavailable"}}));
    center().script({.authorization = Auth::NotDetermined});
    EXPECT_EQ(command("notification_permission"), (json{{"ok", true}, {"value", "ask"}}));
}

// Before install_notification_delegate a click is not handled. After it, every click brings the
// window up with unminimize, show and focus. A click whose identifier parses also logs and runs an
// open-in-page script: mail 42 to view=mail and project 7 to pin=7. mail.42.project does not
// parse, so it only shows the window.
TEST_F(Notifications, AClickOpensItsTarget) {
    app.shell().origin.set(Url::parse("http://127.0.0.1:5000"));
    window->load("http://127.0.0.1:5000/?view=inbox");
    EXPECT_FALSE(center().click("mail.42"));  // no delegate yet
    install_notification_delegate(handle());

    testing::CapturedOutput errors(STDERR_FILENO);
    for (const char* identifier : {"mail.42", "mail.42.project.7", "mail.42.project"}) {
        ASSERT_TRUE(center().click(identifier));
        // Lets the work queued by the click run, so its script and window calls are recorded
        // before the next click.
        app.platform.run_until_idle();
    }
    errors.end();
    EXPECT_EQ(errors.text(),
              "Velmorant opens email 42 from a notification\n"
              "Velmorant opens project 7 from a notification\n");
    EXPECT_EQ(window->scripts, (std::vector<std::string>{
                                   open_in_page_script("velmorant-open-mail", "42", "/?view=mail&mail=42"),
                                   open_in_page_script("velmorant-open-project", "7", "/?pin=7"),
                               }));
    // Each click shows the window; the unparsable one only does that.
    std::vector<std::string> shown_thrice;
    for (int i = 0; i < 3; ++i) shown_thrice.insert(shown_thrice.end(), {"unminimize", "show", "focus"});
    EXPECT_EQ(window->calls, shown_thrice);
}

}  // namespace
}  // namespace velmorant
