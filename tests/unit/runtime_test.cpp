#include "base/fatal.hpp"
#include "config/app_context.hpp"
#include "runtime/app.hpp"
#include "sim/sim_platform.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace velmorant {
namespace {

// Admits what its table lists, for the caller's window label.
class TableAuthority final : public CommandAuthority {
public:
    // The command name is matched exactly, so "Echo" is refused while "echo" is admitted.
    bool allows(const std::string& command, const CommandCaller& caller) const override {
        return caller.window_label == "main" && caller.url.starts_with("velmorant://") &&
               (command == "echo" || command.starts_with("plugin:window|"));
    }
};

// Managed state whose value the tests read back after looking it up by type.
struct Record {
    int value = 0;
};

class Runtime : public ::testing::Test {
protected:
    // Every App gets a fresh context with TableAuthority as its authority, and a Record holding 7
    // is managed before build.
    App build(AppBuilder builder = {}) {
        AppContext context = build_app_context();
        context.authority = std::make_shared<TableAuthority>();
        builder.manage(std::make_shared<Record>(Record{7}));
        auto app = builder.build(sim, std::move(context));
        EXPECT_TRUE(app);
        return std::move(*app);
    }

    // Running the simulated loop until idle ensures the window exists in sim before the lookup.
    SimWindow& main_window(const AppHandle& app) {
        WindowBuilder builder;
        builder.spec.label = "main";
        builder.spec.url = "velmorant://localhost/index.html";
        EXPECT_TRUE(build_window(app, std::move(builder)));
        sim.run_until_idle();
        return *sim.window("main");
    }

    SimPlatform sim;
};

TEST_F(Runtime, AQuitRequestPassesTheExitEventsAndEndsTheLoopWithItsCode) {
    App app = build();
    std::vector<RunEvent::Kind> seen;
    // The quit is requested before run starts, so the loop emits Ready, ExitRequested and Exit,
    // then returns code 0.
    sim.request_quit();
    int code = app.run([&](const AppHandle&, const RunEvent& event) { seen.push_back(event.kind); });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(seen, (std::vector{RunEvent::Kind::Ready, RunEvent::Kind::ExitRequested, RunEvent::Kind::Exit}));
    // Once run has returned, posting to the main thread is refused.
    EXPECT_FALSE(app.handle().post_to_main([] {}));
}

TEST_F(Runtime, ExitFromAnotherThreadCarriesItsCode) {
    App app = build();
    AppHandle handle = app.handle();
    // exit(3) is called, and its thread joined, before run starts; run still delivers exactly one
    // Exit event and returns 3.
    std::thread([handle] { handle.exit(3); }).join();
    int exits = 0;
    EXPECT_EQ(app.run([&](const AppHandle&, const RunEvent& event) { exits += event.kind == RunEvent::Kind::Exit; }),
              3);
    EXPECT_EQ(exits, 1);
}

TEST_F(Runtime, ManagedRecordsAreFoundByTypeAndAMissingOneIsFatal) {
    App app = build();
    EXPECT_EQ(app.handle().state<Record>().value, 7);
    // Asking for an unmanaged type ends the process with code 101 and a message naming state() and
    // manage().
    EXPECT_EXIT(app.handle().state<std::string>(), ::testing::ExitedWithCode(101),
                "state\\(\\) called before manage\\(\\)");
}

TEST_F(Runtime, ARecordMadeWhileRunningJoinsOnceAndTheFirstStays) {
    App app = build();
    AppHandle handle = app.handle();
    EXPECT_EQ(handle.try_state<std::string>(), nullptr);
    // manage while running accepts the first value of a type and refuses a second, so the first
    // stays; try_state gives nullptr instead of failing when nothing is managed.
    EXPECT_TRUE(handle.manage(std::make_shared<std::string>("first")));
    EXPECT_FALSE(handle.manage(std::make_shared<std::string>("second")));
    ASSERT_NE(handle.try_state<std::string>(), nullptr);
    EXPECT_EQ(handle.state<std::string>(), "first");
    EXPECT_EQ(handle.try_state<Record>()->value, 7);
}

TEST_F(Runtime, WindowOperationsFromOtherThreadsRunOnTheMainThread) {
    App app = build();
    SimWindow& window = main_window(app.handle());
    auto handle = app.handle().window("main");
    ASSERT_TRUE(handle);
    std::thread([handle] {
        handle->show();
        handle->evaluate_script("1 + 1");
    }).join();
    // The calls from the other thread were posted, so nothing reaches the window until the loop
    // runs.
    EXPECT_TRUE(window.scripts.empty());  // not yet: posted
    sim.run_until_idle();
    EXPECT_EQ(window.calls, std::vector<std::string>{"show"});
    EXPECT_EQ(window.scripts, std::vector<std::string>{"1 + 1"});
    EXPECT_EQ(handle->url(), "velmorant://localhost/index.html");
}

TEST_F(Runtime, TheBridgeAsksTheAuthorityThenTheHandlerThenTheWindowService) {
    AppBuilder builder;
    // The handler claims only echo and answers with its arguments; returning false passes anything
    // else on to the window service for plugin:window| commands.
    builder.invoke_handler([](const AppHandle&, CommandRequest& request) {
        if (request.name != "echo") return false;
        request.respond.resolve(request.args);
        return true;
    });
    App app = build(std::move(builder));
    SimWindow& window = main_window(app.handle());

    // A missing args becomes {}. A wrong case, an http origin or a frame that is not the top one
    // gets the ACL refusal before the handler runs. A bad color or an unknown window command is
    // reported by the window service, and an unparsable body gets a generic error.
    struct Case {
        std::string body;
        std::string origin;
        bool top_frame;
        std::string answer;
    } cases[] = {
        {R"({"cmd":"echo","args":{"a":1}})", "velmorant://localhost", true, R"({"ok":true,"value":{"a":1}})"},
        {R"({"cmd":"echo"})", "velmorant://localhost", true, R"({"ok":true,"value":{}})"},
        {R"({"cmd":"Echo"})", "velmorant://localhost", true,
         R"({"ok":false,"error":"Command Echo not allowed by ACL"})"},
        {R"({"cmd":"echo"})", "http://localhost:5000", true,
         R"({"ok":false,"error":"Command echo not allowed by ACL"})"},
        {R"({"cmd":"echo"})", "velmorant://localhost", false,
         R"({"ok":false,"error":"Command echo not allowed by ACL"})"},
        {R"({"cmd":"plugin:window|start_dragging"})", "velmorant://localhost", true, R"({"ok":true,"value":null})"},
        {R"({"cmd":"plugin:window|set_background_color","args":{"value":[20,20,20]}})", "velmorant://localhost", true,
         R"({"ok":true,"value":null})"},
        {R"({"cmd":"plugin:window|set_background_color","args":{"value":"red"}})", "velmorant://localhost", true,
         R"({"ok":false,"error":"invalid args `value` for command `plugin:window|set_background_color`: expected a list of three or four numbers 0-255"})"},
        {R"({"cmd":"plugin:window|nonsense"})", "velmorant://localhost", true,
         R"({"ok":false,"error":"Command plugin:window|nonsense not found"})"},
        // Arguments are the handler's to read, after admission.
        {R"({"cmd":"echo","args":[1]})", "velmorant://localhost", true, R"({"ok":true,"value":[1]})"},
        {R"({"cmd":"echo","args":[1]})", "http://localhost:5000", true,
         R"({"ok":false,"error":"Command echo not allowed by ACL"})"},
        {R"({"cmd":"plugin:window|set_background_color","args":"red"})", "velmorant://localhost", true,
         R"({"ok":false,"error":"invalid args `value` for command `plugin:window|set_background_color`: expected a list of three or four numbers 0-255"})"},
        {R"(not json)", "velmorant://localhost", true, R"({"ok":false,"error":"invalid command request"})"},
    };
    for (const Case& c : cases) {
        window.answers.clear();
        window.send(c.body, c.origin, c.top_frame);
        sim.run_until_idle();
        ASSERT_EQ(window.answers.size(), 1u) << c.body;
        EXPECT_EQ(nlohmann::json::parse(window.answers[0]), nlohmann::json::parse(c.answer)) << c.body;
    }
    // Only the one start_dragging and the one valid color reached the window, the three-number
    // list being taken with alpha 255.
    EXPECT_EQ(window.drags, 1);
    EXPECT_EQ(window.window_colors, (std::vector{Rgba{20, 20, 20, 255}}));
}

TEST_F(Runtime, ARequestIsAnsweredExactlyOnceEvenWhenTheHandlerDropsIt) {
    AppBuilder builder;
    std::optional<CommandResponder> kept;
    builder.invoke_handler([&](const AppHandle&, CommandRequest& request) {
        if (request.name == "echo") kept = request.respond;  // answered later, twice
        return true;                                         // claims, but never answers "plugin:window|close"
    });
    App app = build(std::move(builder));
    SimWindow& window = main_window(app.handle());

    window.send(R"({"cmd":"echo"})", "velmorant://localhost");
    // echo has been claimed but not yet answered, so nothing has gone back to the page.
    EXPECT_TRUE(window.answers.empty());
    // Only the first resolve reaches the page; the second adds no answer.
    kept->resolve(1);
    kept->resolve(2);
    kept.reset();
    // The handler claims close but keeps no responder, so the dropped responder answers with the
    // dropped-without-answer error.
    window.send(R"({"cmd":"plugin:window|close"})", "velmorant://localhost");
    sim.run_until_idle();
    // Two answers in all: value 1 for echo, then the error for close.
    ASSERT_EQ(window.answers.size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(window.answers[0]), nlohmann::json::parse(R"({"ok":true,"value":1})"));
    EXPECT_EQ(nlohmann::json::parse(window.answers[1]),
              nlohmann::json::parse(R"({"ok":false,"error":"the command was dropped without an answer"})"));
}

TEST_F(Runtime, NoAuthorityRefusesEveryCommand) {
    AppContext context = build_app_context();
    // A null authority refuses even a window command that TableAuthority would admit.
    context.authority = nullptr;
    AppBuilder builder;
    auto app = builder.build(sim, std::move(context));
    ASSERT_TRUE(app);
    SimWindow& window = main_window(app->handle());
    window.send(R"({"cmd":"plugin:window|start_dragging"})", "velmorant://localhost");
    sim.run_until_idle();
    ASSERT_EQ(window.answers.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(window.answers[0])["error"],
              "Command plugin:window|start_dragging not allowed by ACL");
}

// A thread the end of the run left running (an update check the user started
// that answers after quit) goes on after the desktop has gone: the clock still
// answers, the notification centre releases its completion unanswered and
// posting is refused, with nothing reaching the desktop.
TEST(RuntimeEnd, AThreadLeftRunningReachesNoDesktopAfterItHasGone) {
    struct Reached {
        std::promise<void> desktop_gone;
        std::promise<void> done;
        std::atomic<bool> answered{false};
        bool posted = true;
        Instant before;
        Instant read;
    };
    // Shared by pointer so the spawned thread can still record its findings after the App and
    // SimPlatform are destroyed at the end of the block.
    auto reached = std::make_shared<Reached>();
    std::shared_future<void> gone = reached->desktop_gone.get_future().share();
    std::future<void> done = reached->done.get_future();
    {
        // The system clock lets handle.clock().now() be compared with a steady_clock reading taken
        // on the same thread.
        auto sim = std::make_unique<SimPlatform>(SimPlatform::ClockKind::System);
        auto built = AppBuilder().build(*sim, build_app_context());
        ASSERT_TRUE(built);
        App app = std::move(*built);
        AppHandle handle = app.handle();
        ASSERT_TRUE(handle.spawn("late check", [handle, gone, reached] {
            // Blocks until the App and the platform are gone, so every call after this happens
            // once the desktop has gone.
            gone.wait();
            reached->before = std::chrono::steady_clock::now();
            reached->read = handle.clock().now();
            NotificationRequest request;
            request.identifier = "late";
            handle.notifications().add(std::move(request),
                                       [reached](const std::optional<std::string>&) { reached->answered = true; });
            reached->posted = handle.post_to_main([] {});
            reached->done.set_value();
        }));
        sim->request_quit();
        EXPECT_EQ(app.run([](const AppHandle&, const RunEvent&) {}), 0);
    }
    // Releases the waiting thread only after the App and SimPlatform have gone out of scope.
    reached->desktop_gone.set_value();
    // A 30-second bound keeps a hung thread from stalling the suite.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_GE(reached->read, reached->before);
    EXPECT_FALSE(reached->answered);
    EXPECT_FALSE(reached->posted);
}

// The desktop's main-thread operations stop the process when a worker
// reaches them, naming the operation.
TEST(RuntimeEndDeathTest, MainThreadOperationsStopTheProcessOffTheMainThread) {
    // The threadsafe style re-runs the test binary for each death test, which suits a process that
    // starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SimPlatform sim;
    auto built = AppBuilder().build(sim, build_app_context());
    ASSERT_TRUE(built);
    AppHandle handle = built->handle();
    // Each call runs on a fresh thread, so the main-thread check fails and the process exits with
    // fatal_exit_status and a message naming the call.
    EXPECT_EXIT(std::thread([handle] { handle.panel(); }).join(), ::testing::ExitedWithCode(fatal_exit_status),
                "panel called off the main thread");
    EXPECT_EXIT(std::thread([handle] { handle.set_badge_count(1); }).join(),
                ::testing::ExitedWithCode(fatal_exit_status), "set_badge_count called off the main thread");
}

}  // namespace
}  // namespace velmorant
