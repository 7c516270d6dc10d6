#pragma once

#include "desktop/platform.hpp"
#include "runtime/app_context.hpp"
#include "runtime/command_bridge.hpp"
#include "runtime/menu.hpp"
#include "runtime/run_event.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

namespace velmorant {

class AppCore;

// A cheap, copyable handle to the running application. Every thread that
// touches the application owns a copy.
class AppHandle {
public:
    explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

    // Any thread. The record registered for T; a missing one is a fatal stop.
    template <class T>
    T& state() const {
        return *static_cast<T*>(find_state(typeid(T)));
    }
    // Any thread. The record registered for T, or nullptr while there is none.
    template <class T>
    T* try_state() const {
        return static_cast<T*>(find_state_if(typeid(T)));
    }
    // Any thread. Registers the record of type T while the application runs,
    // for records made during setup; false, keeping the first, when T already
    // has one.
    template <class T>
    bool manage(std::shared_ptr<T> record) const {
        return add_state(typeid(T), std::move(record));
    }

    // Any thread. Runs `task` on the main thread later; false once the event
    // loop has ended.
    bool post_to_main(std::function<void()> task) const;

    // Any thread. Runs `body` on a thread called `name` that the application
    // owns. When the run ends, such a thread gets a moment to finish after
    // the awaited ones are done; then it is left to end with the process,
    // and its posts to the main thread answer false. False, leaving `body`
    // unrun, once the run has ended.
    bool spawn(const std::string& name, std::function<void()> body) const;
    // Any thread. Like spawn(), but the end of the run waits for `body`
    // without limit: the process ends once it is done.
    bool spawn_awaited(const std::string& name, std::function<void()> body) const;

    // Any thread. Ends the event loop through the exit event with `code`:
    // the windows are hidden at once, then the exit event is delivered.
    void exit(int code) const;
    // Any thread. Like exit(0), then starts the program again.
    void restart() const;

    // Any thread. The window registered under `label`, if any.
    std::optional<Window> window(std::string_view label) const;
    // Any thread. Every window, in no particular order.
    std::vector<Window> windows() const;

    // Main thread. Shows `bar` as the application's menu bar in place of the
    // one before; an error leaves the old one.
    std::expected<void, std::string> set_menu(const Menu& bar) const;
    // Main thread. Puts an item into the desktop's status area for the rest
    // of the run; an icon that is no PNG image is an error.
    std::expected<void, std::string> add_status_item(StatusItemBuilder builder) const;
    // Main thread. Whether a status item shows now: the desktop has a status
    // area that shows it.
    bool status_item_shows() const;
    // Any thread. `listener` gets every menu activation of the process (the
    // menu bar and every status item's menu), on the main thread.
    void on_menu_event(MenuEventListener listener) const;

    // What features ask of the desktop itself; the windows and menus above
    // carry the rest.
    // Main thread. The dock badge: the count, or no badge.
    void set_badge_count(std::optional<uint64_t> count) const;
    // Main thread. Shows a modal alert; `done` gets the answer.
    void show_alert(const AlertSpec& spec, AlertDone done) const;
    // Any thread. The desktop's notification centre, on the threads its
    // interface names; once the run has ended it answers nothing.
    NotificationCenter& notifications() const;
    // Main thread. The pop-down panel.
    PlatformPanel& panel() const;

    const AppContext& context() const;
    const AppPackageInfo& package_info() const { return context().package_info; }
    // Any thread, also after the run.
    Clock& clock() const;
    // The desktop the application runs on: for the runtime's own layers and
    // for tests; features use the operations above.
    Platform& platform() const;
    bool on_main_thread() const;

private:
    void* find_state(std::type_index type) const;
    void* find_state_if(std::type_index type) const;
    bool add_state(std::type_index type, std::shared_ptr<void> record) const;

    friend class AppCore;
    friend struct MenuAccess;
    friend std::expected<Window, std::string> build_window(const AppHandle& app, WindowBuilder builder);
    std::shared_ptr<AppCore> core_;
};

using SetupHook = std::function<std::expected<void, std::string>(const AppHandle&)>;
using RunEventHandler = std::function<void(const AppHandle&, const RunEvent&)>;
using SecondInstanceHandler = std::function<void(const AppHandle&, std::vector<std::string> args, std::string cwd)>;

class App;

// Collects what the application is made of before it is built.
class AppBuilder {
public:
    AppBuilder();
    ~AppBuilder();
    AppBuilder(AppBuilder&&) noexcept;
    AppBuilder& operator=(AppBuilder&&) noexcept;

    // A second launch hands its arguments and working directory to this copy
    // and exits 0; `handler` runs on the single-instance service's thread.
    AppBuilder& single_instance(SecondInstanceHandler handler);

    // The program's command handler, asked before the runtime's own services.
    AppBuilder& invoke_handler(CommandHandler handler);

    // Registers the managed record of type T. Twice for one type is a fatal stop.
    template <class T>
    AppBuilder& manage(std::shared_ptr<T> record) {
        add_state(typeid(T), std::move(record));
        return *this;
    }

    // Runs on the main thread once the event loop is ready, before the ready
    // event. An error stops the process with "Failed to setup app: {}".
    AppBuilder& setup(SetupHook hook);

    // Main thread. When another copy is running, this hands the launch over
    // and ends the process with status 0.
    std::expected<App, std::string> build(Platform& platform, AppContext context);

private:
    void add_state(std::type_index type, std::shared_ptr<void> record);

    std::shared_ptr<AppCore> core_;
};

class App {
public:
    explicit App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
    ~App();
    App(App&&) noexcept = default;
    App& operator=(App&&) noexcept = default;

    AppHandle handle() const { return AppHandle(core_); }

    // Main thread. Runs the event loop until the application exits and
    // answers the exit code. Restarts the program when a restart was asked for.
    int run(RunEventHandler handler);

private:
    std::shared_ptr<AppCore> core_;
};

}  // namespace velmorant
