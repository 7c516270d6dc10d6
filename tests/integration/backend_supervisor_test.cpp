#include "backend_fixture.hpp"

#include "app/backend_messages.hpp"
#include "app/navigation_rules.hpp"
#include "app/startup.hpp"

#include "../support/process_tree.hpp"

#include <gmock/gmock.h>

#include <csignal>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>

namespace velmorant::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

std::string failed_line(const std::string& error) { return R"(out {"velmorant":"failed","error":")" + error + R"("})"; }

class Supervisor : public BackendTest {};

// The processes that fake backends named with "holder PID".
std::vector<pid_t> holder_pids(const std::vector<std::string>& lines) {
    std::vector<pid_t> pids;
    for (const std::string& line : lines) {
        if (line.starts_with("holder ")) pids.push_back(std::stoi(line.substr(7)));
    }
    return pids;
}

// Our resident memory in bytes.
size_t resident_bytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6)) * 1024;
    }
    return 0;
}

TEST_F(Supervisor, CommandLineEnvironmentAndPipes) {
    // A descriptor opened without close-on-exec, as a library might.
    int stray = ::open("/dev/null", O_RDONLY);
    script({"args", "env VELMORANT_OPEN", "env VELMORANT_LIFELINE", "fds", "await-stdin", "exit 0"});
    start_app();
    start_backend(app());
    ASSERT_TRUE(sim->pump_until([&] { return out->contains("fds"); }));
    stop_backend(app(), true);
    ASSERT_TRUE(await_runs_ended());
    ::close(stray);
    out->end();
    err->end();

    EXPECT_THAT(out->lines(), ElementsAre("args " + (resources.path() / "server.mjs").string(), "env VELMORANT_OPEN=0",
                                          "env VELMORANT_LIFELINE=1", "fds 0 1 2"));
    EXPECT_THAT(err->text(), Not(HasSubstr("the lifeline carried data")));
    EXPECT_THAT(err->text(), Not(HasSubstr("could not start")));
}

// A starting backend would take the cores the start page's first frame
// needs; it starts once that frame is on screen.
TEST_F(Supervisor, TheBackendStartsOnceTheStartPageIsPainted) {
    script({"await-stdin", "exit 0"});
    sim.emplace(SimPlatform::ClockKind::System, BackendLocation{fake_backend, resources.path()});
    ASSERT_TRUE(app().manage(std::make_shared<FirstPage>()));
    ASSERT_TRUE(setup_app(app()));
    // The main thread does not run meanwhile, so the start page stays unpainted.
    EXPECT_FALSE(poll_until([&] { return backend_pid() != -1; }, 1s));
    EXPECT_TRUE(sim->pump_until([&] { return backend_pid() != -1; }));
}

TEST_F(Supervisor, HowARunEnds) {
    struct Case {
        std::initializer_list<std::string> steps;
        std::optional<std::string> failure;
    } cases[] = {
        {{ready_line, "exit 0"}, std::nullopt},
        {{"err boom", "exit 0"}, "boom"},
        {{"exit 0"}, "It stopped without saying why."},
        {{ready_line, "raise 9"}, "It stopped without saying why."},
        {{ready_line, "err first", "err ", "err last", "exit 3"}, "first\n\nlast"},
        {{"errs 20", "exit 1"},
         "error line 9\nerror line 10\nerror line 11\nerror line 12\nerror line 13\nerror line 14\n"
         "error line 15\nerror line 16\nerror line 17\nerror line 18\nerror line 19\nerror line 20"},
        {{"errs 3", failed_line("The disk is full."), "exit 1"}, "The disk is full."},
        {{failed_line("first"), failed_line("second"), ready_line, "exit 2"}, "second"},
        {{failed_line("too early"), ready_line, "exit 0"}, std::nullopt},
        {{R"(out {"velmorant":"ready","origin":"not a url","signIn":"http://127.0.0.1:5000/"})", "exit 0"},
         "It stopped without saying why."},
        {{ready_line, "close-stdout", "err after the output", "exit 5"}, "after the output"},
        // A line that is not UTF-8 passes through; reading goes on.
        {{"outhex ff0a", ready_line, "exit 0"}, std::nullopt},
    };
    for (const Case& c : cases) {
        std::string described;
        for (const std::string& step : c.steps) described += step + "; ";
        EXPECT_EQ(run_to_end(c.steps), c.failure) << described;
        if (c.failure) {
            EXPECT_TRUE(err->await("Velmorant could not start: " + *c.failure)) << described;
        }
    }
}

TEST_F(Supervisor, TheFailurePageIsShownAndTheBadgeCleared) {
    std::optional<std::string> message = run_to_end({ready_line, R"(out {"velmorant":"unread","count":4})", "exit 1"});
    ASSERT_EQ(message, "It stopped without saying why.");
    EXPECT_EQ(window().navigations.back(), "velmorant://localhost/index.html?error=It+stopped+without+saying+why.");
    EXPECT_EQ(window().calls, (std::vector<std::string>{"unminimize", "show", "focus"}));
    EXPECT_EQ(sim->platform.badges, (std::vector<std::optional<uint64_t>>{4, std::nullopt}));
}

TEST_F(Supervisor, MessagesTakeEffectInTheirOrder) {
    std::optional<std::string> message = run_to_end({
        ready_line,
        R"(out {"velmorant":"open","url":"http://127.0.0.1:5000/?view=mail&mail=3"})",
        R"(out ["unread",4])",
        R"(out {"velmorant":"placed","message":42,"title":"Ines","icon":"IH","person":true,"colour":"#d9822b","line":"Lunch?","count":3,"open":"Open"})",
        R"(out {"velmorant":"ready","origin":"http://[","signIn":"http://127.0.0.1:5000/"})",
        R"(out {"velmorant":"open","url":"no url"})",
        "out Listening on 5000",
        "exit 0",
    });
    EXPECT_EQ(message, std::nullopt);
    // Navigations fold: the latest is where the window went, maybe alone.
    ASSERT_FALSE(window().navigations.empty());
    EXPECT_EQ(window().navigations.back(), "http://127.0.0.1:5000/?view=mail&mail=3");
    EXPECT_LE(window().navigations.size(), 2u);
    EXPECT_EQ(window().calls, (std::vector<std::string>{"unminimize", "show", "focus"}));
    EXPECT_EQ(sim->platform.badges, (std::vector<std::optional<uint64_t>>{4}));
    EXPECT_EQ(shell().origin.copy(), Url::parse("http://127.0.0.1:5000"));
    out->end();
    err->end();
    EXPECT_THAT(err->text(), HasSubstr("Velmorant shows new mail at the top of the screen (3)\n"));
    // Messages, also those without effect, are consumed; the rest passes through.
    EXPECT_THAT(out->lines(), ElementsAre("Listening on 5000"));
}

TEST_F(Supervisor, LinesAreFramedByLineFeeds) {
    std::string long_error(40000, 'x');  // five times the reader's buffer
    std::optional<std::string> message = run_to_end({
        "out plain text",
        "outhex 0d0a",                  // a lone CR line
        "outhex 0a",                    // an empty line
        "out    ",                      // spaces
        "outhex 646f73206c696e650d0a",  // "dos line" CRLF
        "outhex 7b2276656c6d6f72616e74223a226f70656e222c2275726c223a22687474703a2f2f782e746573742f227d0d0a",  // open,
                                                                                                              // CRLF
        failed_line(long_error),
        // unread 3, a NUL and more bytes: no message
        "outhex 7b2276656c6d6f72616e74223a22756e72656164222c22636f756e74223a337d0078790a",
        "outhex 5b22756e72656164222c375d",  // ["unread",7], no LF
        "exit 1",
    });
    // Cut to its end, as the failure page shows it.
    EXPECT_EQ(message, "(The first 35904 bytes of this text are cut.)\n" + std::string(4096, 'x'));
    EXPECT_THAT(window().navigations, ::testing::Contains("http://x.test/"));
    EXPECT_EQ(sim->platform.badges, (std::vector<std::optional<uint64_t>>{7, std::nullopt}));
    out->end();
    EXPECT_EQ(out->text(), "plain text\n\n\n   \ndos line\n" + std::string(R"({"velmorant":"unread","count":3})") +
                               std::string(1, '\0') + "xy\n");
}

TEST_F(Supervisor, QuittingShowsNothing) {
    script({"ignore-term", ready_line, "await-stdin", "err lifeline closed", "exit 1"});
    start_app();
    start_backend(app());
    ASSERT_TRUE(sim->pump_until([&] { return window().navigations.size() == 1; }));
    stop_backend(app(), true);
    ASSERT_TRUE(await_runs_ended());
    err->end();

    EXPECT_TRUE(shell().quitting.load());
    EXPECT_EQ(shell().generation.load(), 1u);
    EXPECT_THAT(err->text(), HasSubstr("Velmorant is quitting\n"));
    EXPECT_THAT(err->text(), HasSubstr("lifeline closed"));
    EXPECT_THAT(err->text(), Not(HasSubstr("could not start")));
    EXPECT_THAT(window().navigations, ElementsAre("http://127.0.0.1:5000/sign-in"));
}

TEST_F(Supervisor, QuitWithoutABackendReturnsAtOnce) {
    start_app();
    stop_backend(app(), true);
    err->end();
    EXPECT_TRUE(shell().quitting.load());
    EXPECT_THAT(err->text(), HasSubstr("Velmorant is quitting\n"));
}

TEST_F(Supervisor, AStubbornBackendIsKilledFiveSecondsAfterSigterm) {
    pid_t pid = start_deaf_backend();
    ASSERT_GT(pid, 0);
    ManualClock& clock = sim->platform.manual_clock();

    std::atomic<bool> stopped = false;
    std::thread stopper([&] {
        stop_backend(app(), false);
        stopped = true;
    });
    AtScopeEnd finish([&] {
        clock.advance(1h);
        stopper.join();
    });
    // Waits until the stop has begun its `sleeps`-th check interval, or ended.
    auto await_sleep = [&](uint64_t sleeps) {
        return sim->pump_until([&] { return (clock.sleeps_begun() == sleeps && clock.sleepers() == 1) || stopped; });
    };
    ASSERT_TRUE(await_sleep(1));
    clock.advance(4950ms);
    ASSERT_TRUE(await_sleep(2));
    EXPECT_TRUE(running(pid));
    EXPECT_FALSE(stopped);
    clock.advance(50ms);
    ASSERT_TRUE(sim->pump_until([&] { return stopped.load(); }));
    EXPECT_FALSE(running(pid));
    EXPECT_THAT(err->text(), Not(HasSubstr("could not start")));
}

TEST_F(Supervisor, TryAgainStartsANewRunAndIgnoresTheOldOne) {
    // The old run ends with a failure once its lifeline closes.
    script({"ignore-term", ready_line, "await-stdin", "err old run ends", "exit 1"});
    start_app();
    start_backend(app());
    ASSERT_TRUE(sim->pump_until([&] { return window().navigations.size() == 1; }));
    pid_t old_pid = backend_pid();
    uint64_t old_run = shell().generation.load();

    restart_backend(app(), shell().page.copy());
    ASSERT_TRUE(sim->pump_until([&] { return window().navigations.size() == 3; }));
    EXPECT_EQ(shell().generation.load(), old_run + 2);
    EXPECT_THAT(window().navigations,
                ElementsAre("http://127.0.0.1:5000/sign-in", start_page, "http://127.0.0.1:5000/sign-in"));
    EXPECT_NE(backend_pid(), old_pid);
    EXPECT_TRUE(running(backend_pid()));
    stop_backend(app(), true);
    ASSERT_TRUE(await_runs_ended());
    err->end();
    EXPECT_THAT(err->text(), HasSubstr("old run ends"));
    EXPECT_THAT(err->text(), Not(HasSubstr("could not start")));
}

TEST_F(Supervisor, ACopyThatLacksItsPartsSaysWhich) {
    TempFolder empty;
    fs::path missing = empty.path() / "velmorant-backend";
    struct Case {
        BackendLocation location;
        std::string query;
    } cases[] = {
        {{missing, empty.path()}, "error=This+copy+of+Velmorant+is+incomplete%3A+its+backend+is+missing."},
        {{fake_backend, empty.path()}, "error=This+copy+of+Velmorant+is+incomplete%3A+its+backend+is+missing."},
        {{missing, resources.path()}, "error=This+copy+of+Velmorant+is+incomplete%3A+its+Node+is+missing."},
    };
    script({"exit 0"});
    for (const Case& c : cases) {
        start_app(c.location);
        start_backend(app());
        sim->platform.run_until_idle();
        EXPECT_THAT(window().navigations, ElementsAre(std::string(start_page) + "?" + c.query));
        EXPECT_EQ(backend_pid(), -1);
        EXPECT_EQ(shell().generation.load(), 1u);
    }
    err->end();
    EXPECT_THAT(err->text(),
                HasSubstr("Velmorant could not start: This copy of Velmorant is incomplete: its Node is missing.\n"));
}

TEST_F(Supervisor, ABackendThatCannotBeStarted) {
    TempFolder folder;
    fs::path not_executable = folder.path() / "velmorant-backend";
    std::ofstream(not_executable) << "#!/bin/sh\n";
    script({"exit 0"});
    start_app(BackendLocation{not_executable, resources.path()});
    start_backend(app());
    sim->platform.run_until_idle();
    EXPECT_THAT(window().navigations,
                ElementsAre(failure_page("Velmorant's backend could not be started: Permission denied")));
}

TEST_F(Supervisor, TheFailureQueryReplacesTheQueryAndKeepsTheFragment) {
    script({"err Port 5000: in use & busy", "exit 1"});
    start_app();
    shell().page.set(Url::parse("velmorant://localhost/index.html?error=old&x=1#top"));
    start_backend(app());
    ASSERT_TRUE(await_runs_ended());
    EXPECT_EQ(window().navigations.back(), "velmorant://localhost/index.html?error=Port+5000%3A+in+use+%26+busy#top");
}

TEST_F(Supervisor, WithoutARecordedPageTheWindowIsOnlyShown) {
    script({"exit 1"});
    start_app();
    shell().page.set(std::nullopt);
    start_backend(app());
    ASSERT_TRUE(await_runs_ended());
    EXPECT_TRUE(window().navigations.empty());
    EXPECT_EQ(window().calls, (std::vector<std::string>{"unminimize", "show", "focus"}));
}

TEST_F(Supervisor, ABackendThatDiesIsNoticedThoughAGrandchildHoldsItsPipes) {
    for (const char* holder : {"fork-holder pipes", "fork-holder pipes deaf"}) {
        script({ready_line, holder, "err dying", "exit 4"});
        if (!sim) start_app();
        size_t before = window().navigations.size();
        start_backend(app());
        ASSERT_TRUE(sim->pump_until([&] { return window().navigations.size() > before + 1; })) << holder;
        EXPECT_EQ(window().navigations.back(), failure_page("dying")) << holder;
        ASSERT_TRUE(await_runs_ended()) << holder;
        // What the backend left behind ends with it.
        // The captured output is read on a thread of its own and may lag.
        std::vector<pid_t> holders;
        ASSERT_TRUE(poll_until([&] { return !(holders = holder_pids(out->lines())).empty(); })) << holder;
        EXPECT_TRUE(poll_until([&] { return !running(holders.back()); })) << holder;
    }
}

TEST_F(Supervisor, ABackendThatClosesItsOutputAndLivesOnIsStoppedAtQuit) {
    script({ready_line, "close-stdout", "err output closed", "hang"});
    start_app();
    start_backend(app());
    ASSERT_TRUE(sim->pump_until([&] { return err->contains("output closed"); }));
    pid_t pid = backend_pid();
    // The output has ended, but not the run: the backend is still the
    // shell's to stop, and no failure page shows for it.
    std::this_thread::sleep_for(100ms);
    sim->platform.run_until_idle();
    EXPECT_EQ(backend_pid(), pid);
    stop_backend(app(), true);
    EXPECT_FALSE(running(pid));
    ASSERT_TRUE(await_runs_ended());
    EXPECT_THAT(window().navigations, ElementsAre("http://127.0.0.1:5000/sign-in"));
}

TEST_F(Supervisor, AFloodOfMessagesKeepsTheMainThreadsBacklogBounded) {
    const std::string open = R"({"velmorant":"open","url":"http://127.0.0.1:5000/"})";
    struct Case {
        std::string message;
        size_t most_tasks;  // what an unpumped main thread may have queued
    } cases[] = {
        {R"({"velmorant":"unread","count":3})", 1},
        {open, 8 * MainThreadBacklog::max_in_flight},
    };
    for (const Case& c : cases) {
        script({"flood 0 " + c.message});
        if (!sim) start_app();
        [[maybe_unused]] size_t memory_before = resident_bytes();
        start_backend(app());
        // The main thread runs nothing while the backend writes on.
        std::this_thread::sleep_for(500ms);
        [[maybe_unused]] size_t memory_during = resident_bytes();
        // Holds the backend still, so what is queued can be counted.
        ASSERT_EQ(::kill(-backend_pid(), SIGSTOP), 0);
        std::this_thread::sleep_for(100ms);
        // Counted before any runs: running them lets the reader post what
        // the pipe still holds.
        EXPECT_LE(sim->platform.queued_tasks(), c.most_tasks) << c.message;
        sim->platform.run_until_idle();
        ASSERT_EQ(::kill(-backend_pid(), SIGCONT), 0);
#ifndef __SANITIZE_ADDRESS__  // its quarantine keeps freed memory resident
        EXPECT_LT(memory_during, memory_before + (64u << 20)) << c.message;
#endif
        // A quit during the flood ends it by SIGTERM alone: the grace period
        // runs on the manual clock, which stands still unless the guard below
        // gives up and ends it.
        auto quitting = std::async(std::launch::async, [&] { stop_backend(app(), true); });
        EXPECT_EQ(quitting.wait_for(30s), std::future_status::ready) << c.message;
        if (quitting.wait_for(0s) != std::future_status::ready) sim->platform.manual_clock().advance(1h);
        quitting.get();
        ASSERT_TRUE(await_runs_ended()) << c.message;
        sim.reset();
    }
}

// Navigations fold while the main thread is held up: the window goes where
// the latest asked, not through every one.
TEST_F(Supervisor, AFloodOfNavigationsFoldsToTheLatest) {
    const std::string open = R"({"velmorant":"open","url":"http://127.0.0.1:5000/"})";
    const std::string last = R"({"velmorant":"open","url":"http://127.0.0.1:5000/last"})";
    script({"flood 5000 " + open, "out " + last, "exit 0"});
    start_app();
    start_backend(app());
    // The main thread is not pumped until the backend has written all and
    // ended; only what its pipe still held then can arrive one by one.
    pid_t backend = backend_pid();
    auto until = std::chrono::steady_clock::now() + 60s;
    while (testing::is_alive(backend) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(await_runs_ended());
    const std::vector<std::string>& went = window().navigations;
    ASSERT_GE(went.size(), 2u);
    EXPECT_LT(went.size(), 1000u);
    EXPECT_EQ(went[went.size() - 2], "http://127.0.0.1:5000/last");  // then the failure page: no ready came
}

TEST_F(Supervisor, TheFailurePageWaitsOnlyAMomentForAHeldStandardError) {
    script({"fork-holder", "err dying", "exit 4"});
    start_app();
    start_backend(app());
    ASSERT_TRUE(sim->pump_until([&] { return !window().navigations.empty(); }));
    EXPECT_EQ(window().navigations.back(), failure_page("dying"));
    ASSERT_TRUE(out->await("\n"));
    std::string line = out->lines().at(0);
    ASSERT_TRUE(line.starts_with("holder "));
    ::kill(std::stoi(line.substr(7)), SIGKILL);
}

TEST_F(Supervisor, AThousandStartsAndStopsLeaveNothingBehind) {
    // Each backend that gets far enough leaves a child deaf to SIGTERM.
    script({"fork-holder deaf", ready_line, "await-stdin", "exit 0"});
    start_app(SimPlatform::ClockKind::Manual);
    ManualClock& clock = sim->platform.manual_clock();
    // Moves the stop's 50 ms checks on as soon as it sleeps.
    std::atomic<bool> done = false;
    std::thread ticker([&] {
        while (!done) {
            if (clock.sleepers() > 0) clock.advance(50ms);
            std::this_thread::yield();
        }
    });
    auto stop_ticker = [&] {
        done = true;
        if (ticker.joinable()) ticker.join();
    };
    AtScopeEnd finish(stop_ticker);
    for (int cycle = 0; cycle < 1000; ++cycle) {
        size_t ready = window().navigations.size();
        start_backend(app());
        // Most stops come while the backend still starts; some once it runs.
        if (cycle % 4 == 0) {
            ASSERT_TRUE(sim->pump_until([&] { return window().navigations.size() > ready; }));
        }
        stop_backend(app(), false);
        sim->platform.run_until_idle();
    }
    stop_ticker();
    ASSERT_TRUE(await_runs_ended());
    err->end();
    EXPECT_EQ(shell().generation.load(), 2000u);
    EXPECT_THAT(err->text(), Not(HasSubstr("could not start")));
    out->end();
    std::vector<pid_t> holders = holder_pids(out->lines());
    EXPECT_GE(holders.size(), 250u);
    for (pid_t holder : holders) EXPECT_FALSE(running(holder)) << "grandchild " << holder << " outlived its backend";
    // The fixture checks threads, descriptors and children at its end.
}

// The fixture checks that no child, thread or descriptor is left.
TEST_F(Supervisor, ReapChildLeavesNoZombie) {
    start_app();
    auto child = spawn_process({.program = "/bin/sh", .args = {"-c", "exit 3"}, .env = {}});
    ASSERT_TRUE(child);
    spawn_reaper(app(), std::move(*child));
    EXPECT_TRUE(await_runs_ended());
}

}  // namespace
}  // namespace velmorant::testing
