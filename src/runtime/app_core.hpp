#pragma once

// The application's shared insides. Only the runtime includes this file.

#include "runtime/app.hpp"
#include "runtime/menu_core.hpp"
#include "runtime/single_instance.hpp"
#include "runtime/window_core.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <thread>

namespace velmorant {

class AppCore : public std::enable_shared_from_this<AppCore> {
public:
    Platform* platform = nullptr;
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
    void request_exit(int code);
};

}  // namespace velmorant
