#pragma once

#include "base/unique_fd.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/un.h>
#include <thread>
#include <vector>

namespace velmorant {

// What a launch hands to the running copy.
struct LaunchMessage {
    std::vector<std::string> args;
    std::string cwd;
};

// Why a launch could not claim the single instance.
struct ClaimFailure {
    // Another copy holds the claim but did not take the hand-over: this
    // launch must not run as a second copy. Otherwise the meeting point is
    // unusable, and the launch may run on its own.
    bool another_copy_runs = false;
    std::string text;
};

// One copy per user: the first launch claims a lock and a Unix socket in a
// private folder (0700, owned by us) under $XDG_RUNTIME_DIR; later launches
// connect, hand over their LaunchMessage and end. Every step of a hand-over
// has a time-out, and a running copy answers a hand-over too large for it
// with a refusal.
class SingleInstanceService {
public:
    // Main thread, at start. The service when this is the first copy; nullptr
    // when `own` was handed to a running copy.
    static std::expected<std::unique_ptr<SingleInstanceService>, ClaimFailure> claim(const std::string& identifier,
                                                                                     const LaunchMessage& own);

    // The claim for this process's launch, or its end: exits with 0 once the
    // launch was handed over, and with 1 after a line on standard error when
    // a running copy refused it or did not answer. None, after a line on
    // standard error, when the meeting point is unusable. Takes the claim
    // that `claim_early` made, if any.
    static std::unique_ptr<SingleInstanceService> claim_for_launch(const std::string& identifier);

    // Claims for this launch before the desktop is opened, so a launch
    // without a display still hands over; the builder then takes the claim.
    static void claim_early(const std::string& identifier);

    // Starts answering later launches; `on_launch` runs on the service's thread.
    void serve(std::function<void(LaunchMessage)> on_launch);

    // Any thread. From now on launches are answered that this copy quits,
    // and `on_launch` no longer runs (also not once this returns). They wait
    // until the service is gone, which releases the claim.
    void refuse_launches();

    // Stops the service thread and removes the socket.
    ~SingleInstanceService();

    SingleInstanceService(const SingleInstanceService&) = delete;
    SingleInstanceService& operator=(const SingleInstanceService&) = delete;

    // The folder that holds the lock and the socket for `identifier`.
    static std::expected<std::string, std::string> meeting_folder(const std::string& identifier);

private:
    SingleInstanceService(std::string socket_path, UniqueFd lock, UniqueFd listener, UniqueFd wake_read,
                          UniqueFd wake_write);
    static std::expected<std::unique_ptr<SingleInstanceService>, ClaimFailure> serve_at(std::string socket_path,
                                                                                        const sockaddr_un& address,
                                                                                        UniqueFd lock);
    void serve_loop(const std::function<void(LaunchMessage)>& on_launch);

    std::string socket_path_;
    UniqueFd lock_;
    UniqueFd listener_;
    UniqueFd wake_read_;
    UniqueFd wake_write_;
    std::thread thread_;
    std::mutex serving_;  // held while a launch is answered and handled
    bool quitting_ = false;
};

}  // namespace velmorant
