#pragma once

#include "desktop/platform.hpp"
#include "desktop/task_queue.hpp"
#include "sim/manual_clock.hpp"
#include "sim/sim_alerts.hpp"
#include "sim/sim_menus.hpp"
#include "sim/sim_notifications.hpp"
#include "sim/sim_panel.hpp"
#include "sim/sim_window.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace velmorant {

// A deterministic desktop inside the test process. The test is the main
// thread: it pumps the loop with run_until_idle(), or runs it with run().
class SimPlatform final : public Platform {
public:
    enum class ClockKind { Manual, System };

    explicit SimPlatform(ClockKind clock_kind = ClockKind::Manual);

    void run(std::function<void()> ready) override;
    bool post(std::function<void()> task) override;
    void quit() override;
    void set_quit_request_handler(std::function<void()> handler) override;
    Clock& clock() override { return *clock_; }
    std::expected<std::unique_ptr<PlatformWindow>, std::string> create_window(const WindowSpec& spec,
                                                                              WindowDelegate& delegate) override;
    void set_badge_count(std::optional<uint64_t> count) override { badges.push_back(count); }
    SimMenus& menus() override { return menus_; }
    SimNotifications& notifications() override { return notifications_; }
    SimPanel& panel() override { return panel_; }
    SimAlerts& alerts() override { return alerts_; }
    void register_app(const std::string& identifier, std::shared_ptr<const PageFiles> files) override {
        app_identifier = identifier;
        page_files = std::move(files);
        ++app_registrations;
    }

    // --- test controls (test thread, which plays the main thread) ---

    // Runs queued tasks, including those they queue, until none is left;
    // answers how many ran.
    size_t run_until_idle();
    // How many tasks wait to run now, without running any.
    size_t queued_tasks() const;
    // Moves the manual clock on, then runs what became due, the panel's
    // ticks at their instants.
    void advance(Duration duration);
    ManualClock& manual_clock() { return manual_clock_; }
    // The desktop asks the application to quit, as SIGTERM would.
    void request_quit();
    // Posting fails from now on, as after the loop's end.
    void fail_posts(bool fail);

    bool ended() const;

    // The live window with `label`, or nullptr.
    SimWindow* window(const std::string& label) const;
    void forget_window(SimWindow* window);

    // --- what happened ---
    std::vector<std::optional<uint64_t>> badges;  // every badge change; none removes it
    std::string app_identifier;                   // as registered by the runtime
    std::shared_ptr<const PageFiles> page_files;  // what the app scheme would serve
    int app_registrations = 0;

    // --- failure switches ---
    bool fail_window_creation = false;

private:
    ManualClock manual_clock_;
    Clock* clock_;

    TaskQueue tasks_;
    std::atomic<bool> fail_posts_{false};
    std::function<void()> quit_request_handler_;
    std::vector<SimWindow*> windows_;
    SimMenus menus_{*this};
    SimPanel panel_{*clock_};
    SimAlerts alerts_;
    // Last, so it goes first: its click handler may hold the application.
    SimNotifications notifications_{*this};
};

}  // namespace velmorant
