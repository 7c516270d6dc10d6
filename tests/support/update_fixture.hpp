#pragma once

// The update module on the simulated desktop, with a stand-in for the
// updater: no network, answers as the test scripts them.

#include "update/update.hpp"
#include "update/update_shell.hpp"
#include "update/updates.hpp"

#include "captured_output.hpp"
#include "sim_app.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace velmorant::testing {

inline constexpr const char* bundled_program = "/opt/Velmorant.app/Contents/MacOS/velmorant";
inline constexpr const char* loose_program = "/home/dev/velmorant/build/velmorant";
inline constexpr const char* translocated_program =
    "/private/var/folders/x/AppTranslocation/1F2E/d/Velmorant.app/Contents/MacOS/velmorant";

inline Release release(std::string version, std::optional<std::string> notes = std::nullopt) {
    Release found;
    found.version = std::move(version);
    found.notes = std::move(notes);
    found.download_timeout = std::chrono::seconds(0);
    return found;
}

// What the stand-in answers and what it was asked. Any thread.
class FakeReleases {
public:
    struct Script {
        std::optional<UpdaterError> build_error;
        std::expected<std::optional<Release>, UpdaterError> found = std::optional<Release>();
        std::expected<std::vector<uint8_t>, UpdaterError> archive = std::vector<uint8_t>{1, 2, 3};
        std::expected<void, UpdaterError> installed;
    };
    struct Asked {
        std::vector<std::chrono::seconds> request_timeouts;  // one per updater built
        int checks = 0;
        std::vector<std::chrono::seconds> download_timeouts;
        std::vector<std::filesystem::path> installs;
    };

    void script(Script script) {
        std::lock_guard lock(mutex_);
        script_ = std::move(script);
    }
    Asked asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }
    // Checks wait until open_checks().
    void hold_checks() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void open_checks() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }

    std::expected<std::unique_ptr<ReleaseUpdater>, UpdaterError> build(std::chrono::seconds timeout);

private:
    class Stand;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Script script_;
    Asked asked_;
    bool held_ = false;
};

class FakeReleases::Stand final : public ReleaseUpdater {
public:
    explicit Stand(FakeReleases& owner) : owner_(owner) {}

    std::expected<std::optional<Release>, UpdaterError> check() override {
        std::unique_lock lock(owner_.mutex_);
        ++owner_.asked_.checks;
        owner_.changed_.wait(lock, [&] { return !owner_.held_; });
        return owner_.script_.found;
    }
    std::expected<std::vector<uint8_t>, UpdaterError> download(const Release& release) override {
        std::lock_guard lock(owner_.mutex_);
        owner_.asked_.download_timeouts.push_back(release.download_timeout);
        return owner_.script_.archive;
    }
    std::expected<void, UpdaterError> install(const Release&, std::span<const uint8_t>,
                                              const std::filesystem::path& bundle) override {
        std::lock_guard lock(owner_.mutex_);
        owner_.asked_.installs.push_back(bundle);
        return owner_.script_.installed;
    }

private:
    FakeReleases& owner_;
};

inline std::expected<std::unique_ptr<ReleaseUpdater>, UpdaterError> FakeReleases::build(std::chrono::seconds timeout) {
    std::lock_guard lock(mutex_);
    asked_.request_timeouts.push_back(timeout);
    if (script_.build_error) return std::unexpected(*script_.build_error);
    return std::make_unique<Stand>(*this);
}

class UpdateFixture : public ::testing::Test {
protected:
    UpdateFixture() {
        sim.update_shell->executable_path = [this] {
            std::lock_guard lock(program_mutex_);
            return program_;
        };
        sim.update_shell->make_updater = [this](const AppHandle&, std::chrono::seconds timeout) {
            return releases.build(timeout);
        };
        // Never the machine's own folders, and never a real hand-over.
        sim.update_shell->application_folders = [this] {
            std::lock_guard lock(program_mutex_);
            return application_folders_;
        };
        sim.update_shell->start_relaunch = [this](const SpawnOptions& command) {
            std::lock_guard lock(program_mutex_);
            relaunches_.push_back(command);
            return relaunch_starts_;
        };
    }

    ~UpdateFixture() override {
        // Alerts still waiting are closed, so every thread can end.
        sim.platform.alerts().answer_with(nullptr);
        releases.open_checks();
        EXPECT_TRUE(sim.pump_until([&] { return running_ == 0; }));
        for (std::thread& thread : threads_) thread.join();
        err.end();
    }

    void run_from(std::string program) {
        std::lock_guard lock(program_mutex_);
        program_ = std::move(program);
    }

    void move_into(std::vector<std::filesystem::path> folders) {
        std::lock_guard lock(program_mutex_);
        application_folders_ = std::move(folders);
    }
    void relaunch_starts(bool starts) {
        std::lock_guard lock(program_mutex_);
        relaunch_starts_ = starts;
    }
    // The relaunch commands started so far.
    std::vector<SpawnOptions> relaunches() {
        std::lock_guard lock(program_mutex_);
        return relaunches_;
    }

    // Runs `body` on a background thread of the test's, as the updater's
    // threads run.
    void in_background(std::function<void()> body) {
        ++running_;
        threads_.emplace_back([this, body = std::move(body)] {
            body();
            --running_;
        });
    }

    int background_running() const { return running_; }

    // Plays the main thread until every background body has returned.
    bool await_background() {
        return sim.pump_until([&] { return running_ == 0; });
    }

    // Waits, without playing the main thread, until `done` holds.
    template <class Predicate>
    bool await(Predicate done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // The log lines once at least `count` have come through the capture.
    std::vector<std::string> logged(size_t count) {
        await([&] { return err.lines().size() >= count; });
        return err.lines();
    }

    // Plays the main thread until `count` alerts have been shown.
    bool await_alerts(size_t count) {
        return sim.pump_until([&] { return sim.platform.alerts().shown().size() >= count; });
    }

    void answer_alerts(AlertAnswer answer) {
        sim.platform.alerts().answer_with([answer](const AlertSpec&) { return answer; });
    }

    std::vector<AlertSpec> alerts() { return sim.platform.alerts().shown(); }

    std::string running_version() const { return app.package_info().version.to_string(); }

    void make_pending(std::string version = "0.1.24", std::optional<std::string> notes = std::nullopt) {
        sim.updates->pending.set(PendingUpdate{release(std::move(version), std::move(notes)), {1, 2, 3}});
    }
    bool pending() {
        return sim.updates->pending.with_lock([](const auto& pending) { return pending.has_value(); });
    }

    CapturedOutput err{2};
    SimApp sim;
    AppHandle app = sim.handle();
    FakeReleases releases;

private:
    std::mutex program_mutex_;
    std::string program_ = bundled_program;
    std::vector<std::filesystem::path> application_folders_;
    std::vector<SpawnOptions> relaunches_;
    bool relaunch_starts_ = true;
    std::atomic<int> running_{0};
    std::vector<std::thread> threads_;
};

}  // namespace velmorant::testing
