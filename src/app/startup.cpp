#include "app/startup.hpp"

#include "app/backend_supervisor.hpp"
#include "app/default_mail_app.hpp"
#include "app/desktop_programs.hpp"
#include "app/main_window.hpp"
#include "app/main_window_actions.hpp"
#include "app/main_window_service.hpp"
#include "app/menus.hpp"
#include "app/notification_environment.hpp"
#include "app/page_commands.hpp"
#include "app/shell.hpp"
#include "banner/notifications.hpp"
#include "base/bundle.hpp"
#include "base/fatal.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "config/app_context.hpp"
#include "mail_menu/mailto.hpp"
#include "notch/notch_state.hpp"
#include "runtime/launch_arguments.hpp"
#include "update/update.hpp"
#include "update/update_environment.hpp"
#include "update/updates.hpp"

#include <optional>

namespace velmorant {
namespace {

constexpr size_t context_stack_size = 8 * 1024 * 1024;

// The mailto: URLs among those handed to the application, in their order;
// the others are dropped.
void open_mailto_urls(const AppHandle& app, const std::vector<std::string>& urls) {
    for (const std::string& text : urls) {
        std::optional<Url> url = Url::parse(text);
        if (url && url->scheme() == "mailto") open_mailto(app, *url);
    }
}

// Builds the context on a thread of its own with a big stack, as the
// generated context is large, and waits for it.
AppContext build_context_on_its_thread() {
    std::optional<AppContext> context;
    bool ran =
        run_on_thread_and_join("create-context", context_stack_size, [&context] { context = run_context_builder(); });
    if (!ran) fatal("unable to create thread with 8MiB stack");
    return std::move(*context);
}

}  // namespace

int run_app(Platform& platform) {
    AppBuilder builder;
    builder.single_instance(on_second_instance);
    builder.invoke_handler(handle_command);
    builder.manage(std::make_shared<Shell>());
    builder.manage(std::make_shared<FirstPage>());
    builder.manage(std::make_shared<PageSheet>());
    builder.manage(std::make_shared<BackendLocation>());
    builder.manage(std::make_shared<DesktopPrograms>());
    builder.manage(make_main_window_service());
    builder.manage(make_notification_environment());
    builder.manage(std::make_shared<PendingMailto>());
    builder.manage(std::make_shared<NotchCell>());
    builder.manage(std::make_shared<Updates>());
    builder.manage(std::make_shared<UpdateEnvironment>(default_update_environment()));
    builder.setup(setup_app);
    AppContext context = build_context_on_its_thread();
    auto app = builder.build(platform, std::move(context));
    if (!app) fatal(fmt::format("Velmorant could not start: {}", app.error()));
    return app->run(handle_run_event);
}

// Only what the first frame shows comes before it: the window and its menu
// bar. The rest waits until the start page is on screen, the backend first:
// a starting Node takes the cores the web process needs to paint, and the
// backend's page is shown once it is ready whenever it started.
std::expected<void, std::string> setup_app(const AppHandle& app) {
    log("{} starts", app.package_info().version.to_string());
    if (auto window = create_main_window(app); !window) return window;
    if (auto menus = build_app_menu(app); !menus) return menus;
    after_first_page(app, [app] {
        app.spawn("backend start", [app] { backend_start_thread(app); });
        refresh_own_desktop_entry(app, app.state<NotificationEnvironment>().in_app_bundle());
        if (auto finished = finish_setup_app(app); !finished)
            fatal(fmt::format("Failed to setup app: {}", finished.error()));
    });
    return {};
}

std::expected<void, std::string> finish_setup_app(const AppHandle& app) {
    if (auto status_item = create_status_item(app); !status_item) return status_item;
    if (app.state<NotificationEnvironment>().in_app_bundle()) install_notification_delegate(app);
    start_update_schedule(app);
    return {};
}

void handle_run_event(const AppHandle& app, const RunEvent& event) {
    switch (event.kind) {
    // Both stops take their time; the loop ends meanwhile and the
    // process once they are done.
    case RunEvent::Kind::Exit:
        app.spawn_awaited("update stop", [app] { stop_update_work(app); });
        app.spawn_awaited("backend stop", [app] { stop_backend(app, true); });
        break;
    case RunEvent::Kind::OpenedUrls: open_mailto_urls(app, event.urls); break;
    case RunEvent::Kind::Reopen: show_main_window(app); break;
    default: break;
    }
}

// The second launch's arguments say nothing we act on.
void on_second_instance(const AppHandle& app, const std::vector<std::string>&, const std::string&) {
    show_main_window(app);
}

bool in_app_bundle(const std::filesystem::path& executable) { return bundle_of(executable).has_value(); }

bool in_app_bundle() {
    const std::string& executable = executable_path();
    return !executable.empty() && in_app_bundle(std::filesystem::path(executable));
}

}  // namespace velmorant
