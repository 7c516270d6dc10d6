#pragma once

// The application's shared insides. Only the runtime includes this file.

#include "base/worker_group.hpp"
#include "runtime/app.hpp"
#include "runtime/menu_core.hpp"
#include "runtime/single_instance.hpp"
#include "runtime/window_core.hpp"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <utility>

namespace velmorant {

// How long the end of a run waits for workers that are not awaited, once
// the awaited ones are done. Those still running then are left to the end of
// the process: a read of a pipe that a stray grandchild holds open, a request
// to an update server that does not answer.
inline constexpr std::chrono::seconds worker_grace{1};

class AppCore : public std::enable_shared_from_this<AppCore> {
public:
    // Set once by build(). Other threads reach it only through
    // with_platform(), which stops when the run has ended (see end_workers),
    // so the platform may go while abandoned workers run.
    Platform* platform = nullptr;
    // The platform's clock, taken once: it may outlive the platform.
    Clock* clock = nullptr;
    // What AppHandle::notifications() answers: the platform's centre while
    // the run lasts, an unanswering one after.
    std::unique_ptr<NotificationCenter> notifications;
    std::optional<AppContext> context;
    std::thread::id main_thread;

    SetupHook setup;
    SecondInstanceHandler on_second_instance;
    RunEventHandler on_run_event;
    CommandHandler command_handler;
    std::unique_ptr<SingleInstanceService> single_instance;

    // Records are added, never removed, so a record found stays valid.
    mutable std::shared_mutex states_mutex;
    std::map<std::type_index, std::shared_ptr<void>> states;

    std::mutex windows_mutex;
    std::map<std::string, std::shared_ptr<WindowCore>, std::less<>> windows;

    MenuRegistry menus;

    // Every background thread of the application.
    WorkerGroup workers;
    // A call of the platform counts itself in, then looks at
    // `platform_ended`; the end of the run sets the flag, then waits for the
    // count to drop. Sequentially consistent, so either the call sees the
    // flag or the end sees the call.
    std::atomic<bool> platform_ended{false};
    std::atomic<int> platform_calls{0};

    // Main thread only.
    bool exiting = false;
    int exit_code = 0;
    std::atomic<bool> restart_requested{false};

    AppHandle handle() { return AppHandle(shared_from_this()); }

    // Main thread.
    void deliver(const RunEvent& event);
    // Drops the windows and handlers, which hold handles of the application,
    // so the records can go. Main thread, after the loop or at a test's end.
    void tear_down();
    // Waits for the workers by their rule, then refuses every later post.
    // Main thread, after tear_down().
    void end_workers();
    bool post(std::function<void()> task);
    // Any thread. Runs `call` with the platform unless the run has ended;
    // false when it had.
    template <class Call>
    bool with_platform(Call&& call) {
        platform_calls.fetch_add(1);
        bool live = !platform_ended.load();
        if (live) std::forward<Call>(call)(*platform);
        platform_calls.fetch_sub(1);
        return live;
    }
    // Main thread. Stops the process when called from another one: the
    // desktop's main-thread operations must not be reached from a worker.
    void expect_main_thread(const char* operation) const;
    void request_exit(int code);
};

}  // namespace velmorant
