#pragma once

#include "base/clock.hpp"
#include "base/locked.hpp"
#include "updater/bundle_install.hpp"
#include "updater/updater.hpp"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace velmorant {

// A downloaded update whose signature held; its file goes with it.
struct PendingUpdate {
    Release release;
    std::shared_ptr<DownloadFile> archive;
};

// The updater's background work as the exit path sees it: a stop ends the
// schedule's waits and an install's unpacking, and the exit path waits for
// an install to end so no half-made copy is left behind.
class UpdateWork {
public:
    std::stop_token stop_token() const { return stop_.get_token(); }

    // Background threads. Runs `install` unless the stop came first; false
    // when it did not run.
    bool run_install(const std::function<void(std::stop_token)>& install) {
        {
            std::lock_guard lock(mutex_);
            if (stop_.stop_requested()) return false;
            ++installing_;
        }
        install(stop_.get_token());
        {
            std::lock_guard lock(mutex_);
            --installing_;
        }
        ended_.notify_all();
        return true;
    }

    // A hand-over to another copy: nothing more starts, and the schedule ends.
    void stop() { stop_.request_stop(); }

    // The exit path (main thread): asks everything to stop and waits for a
    // running install, which stops at its next block or is already swapping.
    void stop_and_wait() {
        stop_.request_stop();
        std::unique_lock lock(mutex_);
        ended_.wait(lock, [&] { return installing_ == 0; });
    }

private:
    std::stop_source stop_;
    std::mutex mutex_;
    std::condition_variable ended_;
    int installing_ = 0;
};

// What every part of the updater shares, registered empty before the
// application is built. Each field guards itself; no code holds two of
// these locks at once, nor one across a dialog or network work.
struct Updates {
    Locked<std::optional<Instant>> last_prompt;  // when the restart prompt last showed
    Locked<std::optional<PendingUpdate>> pending;
    std::atomic<bool> checking{false};      // one check at a time
    std::atomic<bool> user_asked{false};    // someone waits for the running or next check's answer
    std::atomic<bool> prompting{false};     // one restart prompt at a time
    std::atomic<bool> move_offered{false};  // the automatic move offer, once per run
    UpdateWork work;
};

// Where the running copy lives.
struct BundleLocation {
    // NotWritable: the folder holding the bundle cannot take a swap: not
    // writable by the user (a root-owned /opt, a read-only volume) or on a
    // filesystem without the atomic exchange (NFS, SMB, FUSE, FAT).
    enum class Kind { Bundle, NotWritable, NotABundle };
    Kind kind = Kind::NotABundle;
    std::filesystem::path bundle;  // for Bundle
};

// Classifies the path of the running executable (empty: unknown);
// `writable` tells whether the user may write a folder.
BundleLocation bundle_location(const std::string& executable,
                               const std::function<bool(const std::filesystem::path&)>& writable);

// Whether the real user may create and rename entries in `folder`.
bool folder_writable(const std::filesystem::path& folder);

}  // namespace velmorant
