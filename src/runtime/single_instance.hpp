#pragma once

#include "base/unique_fd.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace velmorant {

// What a launch hands to the running copy.
struct LaunchMessage {
    std::vector<std::string> args;
    std::string cwd;
};

// One copy per user: the first launch claims a lock and a Unix socket in a
// private folder (0700, owned by us) under $XDG_RUNTIME_DIR; later launches
// connect, hand over their LaunchMessage and end.
class SingleInstanceService {
public:
    // Main thread, at start. The service when this is the first copy; nullptr
    // when `own` was handed to a running copy; an error when the meeting point
    // is unusable.
    static std::expected<std::unique_ptr<SingleInstanceService>, std::string> claim(
        const std::string& identifier, const LaunchMessage& own);

    // Starts answering later launches; `on_launch` runs on the service's thread.
    void serve(std::function<void(LaunchMessage)> on_launch);

    // Stops the service thread and removes the socket.
    ~SingleInstanceService();

    SingleInstanceService(const SingleInstanceService&) = delete;
    SingleInstanceService& operator=(const SingleInstanceService&) = delete;

    // The folder that holds the lock and the socket for `identifier`.
    static std::expected<std::string, std::string> meeting_folder(const std::string& identifier);

private:
    SingleInstanceService(std::string socket_path, UniqueFd lock, UniqueFd listener);
    void serve_loop(const std::function<void(LaunchMessage)>& on_launch);

    std::string socket_path_;
    UniqueFd lock_;
    UniqueFd listener_;
    UniqueFd wake_read_;
    UniqueFd wake_write_;
    std::thread thread_;
};

}  // namespace velmorant
