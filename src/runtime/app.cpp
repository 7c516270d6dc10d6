/*
 * Ties the application's lifetime together. AppBuilder fills an AppCore, and build() binds it to
 * the platform and hands it to an App. App::run drives the platform loop, then tears down, ends
 * the workers and relaunches when asked. AppHandle shares that core, so any thread can reach
 * windows, state records, posting and workers through it. An exit goes from request_exit through
 * the ExitRequested event, hiding the windows, the Exit event and the platform quit, while
 * RunNotifications routes notification calls through with_platform.
 */
#include "runtime/app.hpp"

#include "base/fatal.hpp"
#include "base/log.hpp"
#include "runtime/app_core.hpp"
#include "runtime/launch_arguments.hpp"

#include <unistd.h>

namespace velmorant {

// --- AppCore ---

void AppCore::deliver(const RunEvent& event) {
    if (on_run_event) on_run_event(handle(), event);
}

void AppCore::request_exit(int code) {
    // Only the first request counts: a later code is ignored, so each exit event is delivered
    // once.
    if (exiting) return;
    exiting = true;
    exit_code = code;
    // From here a launch waits for this copy to end: handed over now, it
    // would reach a copy that is going.
    if (single_instance) single_instance->refuse_launches();
    deliver(RunEvent::of(RunEvent::Kind::ExitRequested, code));
    // The user sees the quit at once; what the exit event starts may take
    // its time after the loop has ended.
    for (const Window& window : handle().windows()) window.hide();
    deliver(RunEvent::of(RunEvent::Kind::Exit, code));
    platform->quit();
}

void AppCore::end_workers() {
    // The order matters. Workers get worker_grace to finish, then the single-instance claim is
    // dropped. Then platform_ended is set and this spins, yielding, until platform_calls reads
    // zero, so end_workers returns only after calls already counted there have finished.
    workers.finish(worker_grace);
    single_instance.reset();
    platform_ended.store(true);
    while (platform_calls.load() != 0) std::this_thread::yield();
}

bool AppCore::post(std::function<void()> task) {
    // Stays false when with_platform does not run the lambda or when the platform refuses the
    // task.
    bool posted = false;
    with_platform([&](Platform& live) { posted = live.post(std::move(task)); });
    return posted;
}

void AppCore::expect_main_thread(const char* operation) const {
    if (std::this_thread::get_id() != main_thread) fatal(fmt::format("{} called off the main thread", operation));
}

namespace {

// The platform's notification centre while the run lasts. A worker that
// outlives the run gets its completions released unanswered, as from a
// desktop that does not answer, instead of reaching a platform that has gone.
class RunNotifications final : public NotificationCenter {
public:
    explicit RunNotifications(AppCore& core) : core_(core) {}

    void request_authorization(std::function<void(bool granted)> done) override {
        core_.with_platform([&](Platform& live) { live.notifications().request_authorization(std::move(done)); });
    }
    void read_authorization(std::function<void(NotificationAuthorization)> done) override {
        core_.with_platform([&](Platform& live) { live.notifications().read_authorization(std::move(done)); });
    }
    void add(NotificationRequest request, std::function<void(std::optional<std::string> error)> done) override {
        core_.with_platform([&](Platform& live) { live.notifications().add(std::move(request), std::move(done)); });
    }
    void set_click_handler(std::function<void(const std::string& identifier)> on_click) override {
        core_.with_platform([&](Platform& live) { live.notifications().set_click_handler(std::move(on_click)); });
    }

private:
    AppCore& core_;
};

}  // namespace

void AppCore::tear_down() {
    // The claim is held until the backend has stopped (end_workers): a
    // launch meanwhile waits for it rather than starting a second copy.
    if (single_instance) single_instance->refuse_launches();
    // The map is swapped out under the lock, so natives are released without holding
    // windows_mutex, and window() and windows() answer empty from here on.
    std::map<std::string, std::shared_ptr<WindowCore>, std::less<>> closing;
    {
        std::lock_guard lock(windows_mutex);
        closing.swap(windows);
    }
    for (auto& [label, window] : closing) {
        window->native.reset();
        window->event_handler = nullptr;
    }
    // Clearing the handlers releases whatever their lambdas captured now, rather than when the
    // core itself goes.
    setup = nullptr;
    on_second_instance = nullptr;
    on_run_event = nullptr;
    command_handler = nullptr;
    menus.clear();
}

// --- AppHandle ---

bool AppHandle::post_to_main(std::function<void()> task) const { return core_->post(std::move(task)); }

bool AppHandle::spawn(const std::string& name, std::function<void()> body) const {
    return core_->workers.start(name, std::move(body));
}

bool AppHandle::spawn_awaited(const std::string& name, std::function<void()> body) const {
    return core_->workers.start(name, std::move(body), WorkerGroup::Ending::Await);
}

void AppHandle::exit(int code) const {
    // Going through the queue makes request_exit run on the main thread; once the loop has ended,
    // the post fails and nothing happens.
    post_to_main([core = core_, code] { core->request_exit(code); });
}

void AppHandle::restart() const {
    // The release store comes before the exit, and run() reads the flag with acquire after the
    // loop ends.
    core_->restart_requested.store(true, std::memory_order_release);
    exit(0);
}

std::optional<Window> AppHandle::window(std::string_view label) const {
    std::lock_guard lock(core_->windows_mutex);
    auto found = core_->windows.find(label);
    if (found == core_->windows.end()) return std::nullopt;
    return Window(found->second);
}

std::vector<Window> AppHandle::windows() const {
    std::lock_guard lock(core_->windows_mutex);
    std::vector<Window> all;
    for (const auto& [label, window] : core_->windows) all.emplace_back(window);
    return all;
}

const AppContext& AppHandle::context() const { return *core_->context; }

Clock& AppHandle::clock() const { return *core_->clock; }

Platform& AppHandle::platform() const { return *core_->platform; }

void AppHandle::set_badge_count(std::optional<uint64_t> count) const {
    core_->expect_main_thread("set_badge_count");
    core_->platform->set_badge_count(count);
}

void AppHandle::show_alert(const AlertSpec& spec, AlertDone done) const {
    core_->expect_main_thread("show_alert");
    core_->platform->alerts().show(spec, std::move(done));
}

NotificationCenter& AppHandle::notifications() const { return *core_->notifications; }

PlatformPanel& AppHandle::panel() const {
    core_->expect_main_thread("panel");
    return core_->platform->panel();
}

bool AppHandle::on_main_thread() const { return std::this_thread::get_id() == core_->main_thread; }

void* AppHandle::find_state(std::type_index type) const {
    void* record = find_state_if(type);
    if (!record) fatal(fmt::format("state() called before manage() for {}", type.name()));
    return record;
}

void* AppHandle::find_state_if(std::type_index type) const {
    std::shared_lock lock(core_->states_mutex);
    auto found = core_->states.find(type);
    return found == core_->states.end() ? nullptr : found->second.get();
}

bool AppHandle::add_state(std::type_index type, std::shared_ptr<void> record) const {
    std::unique_lock lock(core_->states_mutex);
    // emplace keeps the first record for a type and answers false for a duplicate.
    return core_->states.emplace(type, std::move(record)).second;
}

// --- AppBuilder ---

AppBuilder::AppBuilder() : core_(std::make_shared<AppCore>()) {}
AppBuilder::~AppBuilder() = default;
AppBuilder::AppBuilder(AppBuilder&&) noexcept = default;
AppBuilder& AppBuilder::operator=(AppBuilder&&) noexcept = default;

AppBuilder& AppBuilder::single_instance(SecondInstanceHandler handler) {
    core_->on_second_instance = std::move(handler);
    return *this;
}

AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
    core_->command_handler = std::move(handler);
    return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
    core_->setup = std::move(hook);
    return *this;
}

void AppBuilder::add_state(std::type_index type, std::shared_ptr<void> record) {
    std::unique_lock lock(core_->states_mutex);
    if (!core_->states.emplace(type, std::move(record)).second) {
        fatal(fmt::format("state for type '{}' is already being managed", type.name()));
    }
}

std::expected<App, std::string> AppBuilder::build(Platform& platform, AppContext context) {
    core_->platform = &platform;
    core_->clock = &platform.clock();
    core_->notifications = std::make_unique<RunNotifications>(*core_);
    // This records the calling thread as the main thread that expect_main_thread and
    // on_main_thread compare against.
    core_->main_thread = std::this_thread::get_id();
    // The single-instance claim is made only when single_instance() supplied a handler.
    if (core_->on_second_instance) {
        core_->single_instance = SingleInstanceService::claim_for_launch(context.config.identifier);
    }
    executable_path();  // read it now, before anything can replace the file
    platform.register_app(context.config.identifier, context.page_files);
    core_->context = std::move(context);
    // std::exchange gives the builder a fresh, empty core, so the running application's core is
    // never shared with the builder.
    return App(std::exchange(core_, std::make_shared<AppCore>()));
}

// --- App ---

namespace {

// Runs on the single-instance service's thread for each later launch.
std::function<void(LaunchMessage)> serve_later_launch(const std::shared_ptr<AppCore>& core) {
    // The core is held weakly, so the service thread does not keep it alive; once the core is
    // gone, or tear_down has cleared the handler, launches are ignored.
    return [weak = std::weak_ptr(core)](LaunchMessage message) {
        auto alive = weak.lock();
        if (!alive || !alive->on_second_instance) return;
        RunEvent opened = RunEvent::of(RunEvent::Kind::OpenedUrls);
        // The URLs are read before the args are moved into the handler. The event is posted so
        // that it is delivered on the main thread, and the posted lambda keeps the core alive
        // until it runs.
        opened.urls = urls_among(message.args);
        alive->on_second_instance(alive->handle(), std::move(message.args), std::move(message.cwd));
        if (!opened.urls.empty()) alive->handle().post_to_main([alive, opened] { alive->deliver(opened); });
    };
}

}  // namespace

App::~App() {
    // A moved-from App has no core and does nothing.
    if (!core_) return;
    core_->tear_down();
    core_->end_workers();
}

int App::run(RunEventHandler handler) {
    std::shared_ptr<AppCore> core = core_;
    core->on_run_event = std::move(handler);
    // Held weakly, so the platform keeping this handler does not keep the core alive.
    core->platform->set_quit_request_handler([weak = std::weak_ptr(core)] {
        if (auto alive = weak.lock()) alive->request_exit(0);
    });
    // The order inside is setup, Ready, the URLs of this launch, and only then serving later
    // launches, so no later launch's URLs can arrive before Ready.
    core->platform->run([core] {
        if (core->setup) {
            if (auto setup = core->setup(core->handle()); !setup) {
                fatal(fmt::format("Failed to setup app: {}", setup.error()));
            }
        }
        core->deliver(RunEvent::of(RunEvent::Kind::Ready));
        // Links the desktop started us with arrive like those of later launches.
        RunEvent opened = RunEvent::of(RunEvent::Kind::OpenedUrls);
        opened.urls = urls_among(launch_arguments());
        if (!opened.urls.empty()) core->deliver(opened);
        // Later launches are served once the application is set up.
        if (core->single_instance) core->single_instance->serve(serve_later_launch(core));
    });
    // Runs once the loop returns; the code answered is the one request_exit stored, read after any
    // relaunch has started.
    core->tear_down();
    core->end_workers();
    if (core->restart_requested.load(std::memory_order_acquire)) relaunch_self();
    return core->exit_code;
}

}  // namespace velmorant
