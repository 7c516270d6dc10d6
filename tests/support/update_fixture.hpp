/*
 * Gives the update tests a simulated application whose update hooks all lead back to the fixture:
 * the program path, folder writability, application folders and relaunch come from fields guarded
 * by one mutex, and each updater built is a FakeReleases::Stand that answers from a script and
 * records each request. Tests set the script and fields, start work with in_background, then
 * either play the main thread (await_background, await_alerts) or only wait (await, logged).
 * Checks and installs can be held to catch the updater mid-flight. Teardown answers alerts, opens
 * held checks and plays the main thread until every background body has returned, so the threads
 * can be joined.
 */
#pragma once

// The update module on the simulated desktop, with a stand-in for the
// updater: no network, answers as the test scripts them.

#include "update/update.hpp"
#include "update/update_environment.hpp"
#include "update/updates.hpp"

#include "captured_output.hpp"
#include "sim_app.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace velmorant::testing {

// program_ starts as bundled_program; run_from swaps in another, which the update module reads
// through executable_path.
inline constexpr const char* bundled_program = "/opt/Velmorant.app/Contents/MacOS/velmorant";
inline constexpr const char* loose_program = "/home/dev/velmorant/build/velmorant";
inline constexpr const char* unswappable_program = "/mnt/share/Velmorant.app/Contents/MacOS/velmorant";

// Writes at offset 0 whatever the descriptor's position, and fails the current test if fewer bytes
// went out.
inline void write_all_to(int fd, const std::string& text) {
    ASSERT_EQ(::pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
}

// Uses the text gathered so far as the next pread offset, so the descriptor's own position is
// neither used nor moved; stops at end of file or on the first error.
inline std::string read_all_of(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0;)
        text.append(buffer, static_cast<size_t>(got));
    return text;
}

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
    // By default a check finds no release, a download writes "archive" and an install succeeds; a
    // set build_error makes every build fail.
    struct Script {
        std::optional<UpdaterError> build_error;
        std::expected<std::optional<Release>, UpdaterError> found = std::optional<Release>();
        std::expected<std::string, UpdaterError> archive = std::string("archive");
        std::expected<void, UpdaterError> installed;
    };
    // Taken after the install's hold ends, so stop_requested tells whether stop had been requested
    // by then.
    struct Install {
        std::filesystem::path bundle;
        std::string archive;  // what the archive file held then
        bool stop_requested = false;
    };
    // Entries are appended even when the script makes the call fail.
    struct Asked {
        std::vector<std::chrono::seconds> request_timeouts;  // one per updater built
        int checks = 0;
        std::vector<std::chrono::seconds> download_timeouts;
        std::vector<std::filesystem::path> download_bundles;  // beside which the archive was to go
        std::vector<std::filesystem::path> installs;
        std::vector<Install> install_details;
    };

    // Downloads land in `folder` rather than beside the bundle, which tests
    // name but never make.
    explicit FakeReleases(std::filesystem::path folder) : folder_(std::move(folder)) {}

    // Checks already waiting under hold_checks return the new found value, since check reads it
    // only after its wait.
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
    // Notifies after unlocking, so woken checks do not block on the mutex just released.
    void open_checks() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    // Installs wait until stopped.
    void hold_installs() {
        std::lock_guard lock(mutex_);
        installs_held_ = true;
    }

    std::expected<std::unique_ptr<Updater>, UpdaterError> build(std::chrono::seconds timeout);

private:
    class Stand;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // A condition_variable_any, because only its wait accepts a std::stop_token, which install
    // needs in order to end on stop.
    std::condition_variable_any changed_any_;
    Script script_;
    Asked asked_;
    bool held_ = false;
    // Set by hold_installs and never cleared in this code, so a held install ends only through its
    // stop token.
    bool installs_held_ = false;
    std::filesystem::path folder_;
};

// Holds a reference to its FakeReleases, so it must not outlive the fixture's releases.
class FakeReleases::Stand final : public Updater {
public:
    explicit Stand(FakeReleases& owner) : owner_(owner) {}

    std::expected<std::optional<Release>, UpdaterError> check() override {
        std::unique_lock lock(owner_.mutex_);
        // Counted before the wait, so a test can see a check has arrived while checks are held.
        ++owner_.asked_.checks;
        owner_.changed_.wait(lock, [&] { return !owner_.held_; });
        return owner_.script_.found;
    }
    std::expected<DownloadFile, UpdaterError> download(Release& release, const std::filesystem::path& bundle) override {
        std::lock_guard lock(owner_.mutex_);
        owner_.asked_.download_timeouts.push_back(release.download_timeout);
        owner_.asked_.download_bundles.push_back(bundle);
        if (!owner_.script_.archive) return std::unexpected(owner_.script_.archive.error());
        // The bundle passed in is only recorded; the file always goes into folder_, where
        // download_files() counts it.
        auto file = DownloadFile::create_beside(owner_.folder_ / "Velmorant.app");
        if (!file) return std::unexpected(UpdaterError{UpdaterError::Kind::Other, file.error()});
        write_all_to(file->fd(), *owner_.script_.archive);
        return std::move(*file);
    }
    std::expected<void, UpdaterError> install(const Release&, const DownloadFile& archive,
                                              const std::filesystem::path& bundle, std::stop_token stop) override {
        // Read before the lock is taken and by offset, so whatever position the update module left
        // on the descriptor does not matter.
        std::string held = read_all_of(archive.fd());
        std::unique_lock lock(owner_.mutex_);
        // Recorded and notified before the hold, so a test can see the install has started while
        // it is still held.
        owner_.asked_.installs.push_back(bundle);
        owner_.changed_.notify_all();
        // Held installs go on when opened or, like the real one, when stopped.
        owner_.changed_any_.wait(lock, stop, [&] { return !owner_.installs_held_; });
        owner_.asked_.install_details.push_back({bundle, std::move(held), stop.stop_requested()});
        return owner_.script_.installed;
    }

private:
    FakeReleases& owner_;
};

// Records the timeout before consulting the script, so a failed build still shows up in
// request_timeouts.
inline std::expected<std::unique_ptr<Updater>, UpdaterError> FakeReleases::build(std::chrono::seconds timeout) {
    std::lock_guard lock(mutex_);
    asked_.request_timeouts.push_back(timeout);
    if (script_.build_error) return std::unexpected(*script_.build_error);
    return std::make_unique<Stand>(*this);
}

class UpdateFixture : public ::testing::Test {
protected:
    // Each hook takes program_mutex_ because the update module may call it from its own threads
    // while the test changes the fields.
    UpdateFixture() {
        sim.update_environment->executable_path = [this] {
            std::lock_guard lock(program_mutex_);
            return program_;
        };
        // Only the folder last given to unwritable() is refused; every other folder counts as
        // writable.
        sim.update_environment->folder_writable = [this](const std::filesystem::path& folder) {
            std::lock_guard lock(program_mutex_);
            return folder != unwritable_;
        };
        sim.update_environment->make_updater = [this](const AppHandle&, std::chrono::seconds timeout) {
            return releases.build(timeout);
        };
        // Never the machine's own folders, and never a real hand-over.
        sim.update_environment->application_folders = [this] {
            std::lock_guard lock(program_mutex_);
            return application_folders_;
        };
        // Records the command even when relaunch_starts(false) makes the start report failure.
        sim.update_environment->start_relaunch = [this](const SpawnOptions& command) {
            std::lock_guard lock(program_mutex_);
            relaunches_.push_back(command);
            return relaunch_starts_;
        };
    }

    ~UpdateFixture() override {
        // Alerts still waiting are closed, so every thread can end.
        sim.platform.alerts().answer_with(nullptr);
        releases.open_checks();
        // Plays the main thread while waiting, since a background body may wait on main-thread
        // work; the joins below would block otherwise.
        EXPECT_TRUE(sim.pump_until([&] { return running_ == 0; }));
        for (std::thread& thread : threads_) thread.join();
        err.end();
    }

    void run_from(std::string program) {
        std::lock_guard lock(program_mutex_);
        program_ = std::move(program);
    }

    // The user may not write in `folder`.
    void unwritable(std::filesystem::path folder) {
        std::lock_guard lock(program_mutex_);
        unwritable_ = std::move(folder);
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
        // Counted before the thread starts, so await_background cannot see zero before the body
        // has begun.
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
        // Nothing runs the main thread's queue here, so only background threads can make `done`
        // true.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // The log lines once at least `count` have come through the capture.
    std::vector<std::string> logged(size_t count) {
        // The wait's result is ignored: after 20 seconds this returns whatever lines have arrived,
        // and the test's own checks show the shortfall.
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

    // Sets up what a finished download leaves: a real archive file in the downloads folder, shared
    // through a pointer, with the release in sim.updates->pending.
    void make_pending(std::string version = "0.1.24", std::optional<std::string> notes = std::nullopt) {
        auto file = DownloadFile::create_beside(downloads_.path() / "Velmorant.app");
        ASSERT_TRUE(file.has_value()) << file.error();
        write_all_to(file->fd(), "archive");
        sim.updates->pending.set(PendingUpdate{release(std::move(version), std::move(notes)),
                                               std::make_shared<DownloadFile>(std::move(*file))});
    }
    bool pending() {
        return sim.updates->pending.with_lock([](const auto& pending) { return pending.has_value(); });
    }

private:
    // Declared before releases, which is built from its path; members are built in declaration
    // order, so moving it lower would hand releases a folder not yet made.
    TempFolder downloads_;

protected:
    CapturedOutput err{2};
    SimApp sim;
    // Declared after sim, so the handle comes from an application already built.
    AppHandle app = sim.handle();
    FakeReleases releases{downloads_.path()};

    // The files left where downloads go.
    size_t download_files() {
        size_t count = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(downloads_.path())) ++count;
        return count;
    }

private:
    // Guards unwritable_ through relaunch_starts_; running_ is atomic on its own.
    std::mutex program_mutex_;
    std::filesystem::path unwritable_;
    std::string program_ = bundled_program;
    std::vector<std::filesystem::path> application_folders_;
    std::vector<SpawnOptions> relaunches_;
    bool relaunch_starts_ = true;
    std::atomic<int> running_{0};
    std::vector<std::thread> threads_;
};

}  // namespace velmorant::testing
