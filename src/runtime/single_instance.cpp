#include "runtime/single_instance.hpp"

#include "base/log.hpp"
#include "base/system_error.hpp"
#include "runtime/launch_arguments.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace velmorant {
namespace {

using namespace std::chrono_literals;

constexpr size_t max_message_size = 1 << 20;
// How long a launch keeps trying while the running copy starts to listen.
constexpr auto connect_patience = 3s;
// How long a launch waits for each step of a hand-over: the connection, the
// sending and the answer. A running copy that takes longer is taken for mute.
constexpr timeval step_patience{.tv_sec = 3, .tv_usec = 0};
// How long the running copy waits for a launch that stalls.
constexpr timeval stalled_launch_patience{.tv_sec = 2, .tv_usec = 0};

constexpr std::string_view accepted_answer = "ok";
constexpr std::string_view too_large_answer = "too large";
constexpr std::string_view quitting_answer = "quitting";
// How long a launch waits for a copy that is quitting: its backend may take
// its grace period and a little more to stop.
constexpr auto quit_patience = 15s;

std::unexpected<std::string> failure(std::string_view what) {
    return std::unexpected(std::string(what) + ": " + system_error_text(errno));
}

// Creates `path` as a 0700 folder, or accepts it when it already is one of ours.
std::expected<void, std::string> ensure_private_folder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return failure(path);
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return failure(path);
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 0077) != 0) {
        return std::unexpected(path + " is not a private folder of this user");
    }
    return {};
}

std::string encode(const LaunchMessage& message) {
    std::string out = message.cwd;
    out.push_back('\0');
    for (const std::string& arg : message.args) {
        out += arg;
        out.push_back('\0');
    }
    return out;
}

LaunchMessage decode(const std::string& data) {
    LaunchMessage message;
    size_t start = 0;
    bool first = true;
    while (start < data.size()) {
        size_t end = data.find('\0', start);
        if (end == std::string::npos) end = data.size();
        std::string part = data.substr(start, end - start);
        if (first)
            message.cwd = std::move(part);
        else
            message.args.push_back(std::move(part));
        first = false;
        start = end + 1;
    }
    return message;
}

// send(), not write(): a peer that has gone must not end this process with SIGPIPE.
bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

// What was read up to the end of the stream, or up to an error or time-out
// (incomplete), or up to the first byte beyond `limit`. A copy that refuses
// a launch closes before reading it all, and the launch's end of the
// connection then ends with an error after the answer.
struct Received {
    std::string bytes;
    bool complete = false;
    bool timed_out = false;  // the peer kept the connection and said nothing in time

    size_t size() const { return bytes.size(); }
};

Received receive_all(int fd, size_t limit) {
    Received data;
    char buffer[4096];
    for (;;) {
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            data.timed_out = errno == EAGAIN || errno == EWOULDBLOCK;
            return data;
        }
        if (got == 0) {
            data.complete = true;
            return data;
        }
        data.bytes.append(buffer, static_cast<size_t>(got));
        if (data.size() > limit) return data;
    }
}

std::expected<sockaddr_un, std::string> socket_address(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return std::unexpected(path + " is too long for a socket");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

enum class HandOver { Accepted, NotListening, Mute, TooLarge, Quitting };

void set_patience(int fd, int option, const timeval& patience) {
    ::setsockopt(fd, SOL_SOCKET, option, &patience, sizeof patience);
}

// Hands `message` to the copy listening at `path`.
HandOver hand_over(const sockaddr_un& address, const LaunchMessage& message) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return HandOver::NotListening;
    set_patience(fd.get(), SO_SNDTIMEO, step_patience);  // the connection and the sending
    set_patience(fd.get(), SO_RCVTIMEO, step_patience);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // A full queue of launches that the copy does not take is no start-up.
        return errno == EAGAIN || errno == ETIMEDOUT ? HandOver::Mute : HandOver::NotListening;
    }
    // A copy that refuses stops reading; its answer is still there to read.
    if (send_all(fd.get(), encode(message))) ::shutdown(fd.get(), SHUT_WR);
    Received received = receive_all(fd.get(), 16);
    const std::string& answer = received.bytes;
    if (answer == accepted_answer) return HandOver::Accepted;
    if (answer == too_large_answer) return HandOver::TooLarge;
    if (answer == quitting_answer) return HandOver::Quitting;
    // Closed without a word: the copy is on its way out (its listener goes
    // before its lock) or gone, and the lock comes free next.
    if (answer.empty() && !received.timed_out) return HandOver::NotListening;
    return HandOver::Mute;
}

bool peer_is_us(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
    return credentials.uid == ::getuid();
}

}  // namespace

std::expected<std::string, std::string> SingleInstanceService::meeting_folder(const std::string& identifier) {
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    std::string base;
    if (runtime_dir && *runtime_dir) {
        base = runtime_dir;
    } else {
        // No per-user runtime folder: a private folder of our own in /tmp.
        base = "/tmp/" + identifier + "-" + std::to_string(::getuid());
        if (auto made = ensure_private_folder(base); !made) return std::unexpected(made.error());
    }
    std::string folder = base + "/" + identifier;
    if (auto made = ensure_private_folder(folder); !made) return std::unexpected(made.error());
    return folder;
}

std::expected<std::unique_ptr<SingleInstanceService>, ClaimFailure> SingleInstanceService::claim(
    const std::string& identifier, const LaunchMessage& own) {
    auto unusable = [](std::string text) { return std::unexpected(ClaimFailure{false, std::move(text)}); };
    auto folder = meeting_folder(identifier);
    if (!folder) return unusable(folder.error());
    std::string lock_path = *folder + "/lock";
    std::string socket_path = *folder + "/socket";
    auto address = socket_address(socket_path);
    if (!address) return unusable(address.error());

    auto deadline = std::chrono::steady_clock::now() + connect_patience;
    bool waits_for_quit = false;
    for (;;) {
        UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!lock) return unusable(failure(lock_path).error());
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0)
            return serve_at(std::move(socket_path), *address, std::move(lock));
        if (errno != EWOULDBLOCK) return unusable(failure(lock_path).error());
        // Another copy holds the lock; it may not listen yet.
        switch (hand_over(*address, own)) {
        case HandOver::Accepted: return nullptr;
        case HandOver::TooLarge:
            return std::unexpected(ClaimFailure{true, "the running copy refused it: its arguments are too long"});
        case HandOver::Mute: return std::unexpected(ClaimFailure{true, "the running copy does not answer"});
        case HandOver::NotListening: break;
        case HandOver::Quitting:
            // Never a second copy while the first still stops its backend:
            // this launch takes over once it has ended.
            if (!waits_for_quit) {
                log("waits for its running copy to finish quitting");
                waits_for_quit = true;
                deadline = std::chrono::steady_clock::now() + quit_patience;
            }
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            if (waits_for_quit) return std::unexpected(ClaimFailure{true, "the running copy does not finish quitting"});
            return std::unexpected(ClaimFailure{true, "the running copy does not answer"});
        }
        std::this_thread::sleep_for(20ms);
    }
}

// We are the first copy. A socket left by a copy that died is stale.
std::expected<std::unique_ptr<SingleInstanceService>, ClaimFailure> SingleInstanceService::serve_at(
    std::string socket_path, const sockaddr_un& address, UniqueFd lock) {
    auto unusable = [](std::string_view what) { return std::unexpected(ClaimFailure{false, failure(what).error()}); };
    ::unlink(socket_path.c_str());
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener) return unusable("socket");
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return unusable(socket_path);
    }
    if (::listen(listener.get(), 16) != 0) return unusable(socket_path);
    // What wakes the service's thread to end it.
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) return unusable("pipe2");
    return std::unique_ptr<SingleInstanceService>(new SingleInstanceService(
        std::move(socket_path), std::move(lock), std::move(listener), UniqueFd(wake[0]), UniqueFd(wake[1])));
}

namespace {

// A claim made before the desktop was opened, for the builder to take.
struct EarlyClaim {
    std::mutex mutex;
    std::optional<std::string> identifier;
    std::unique_ptr<SingleInstanceService> service;
};

EarlyClaim& early_claim() {
    static EarlyClaim claim;
    return claim;
}

}  // namespace

std::unique_ptr<SingleInstanceService> SingleInstanceService::claim_for_launch(const std::string& identifier) {
    {
        EarlyClaim& early = early_claim();
        std::lock_guard lock(early.mutex);
        if (early.identifier == identifier) {
            early.identifier.reset();
            return std::move(early.service);
        }
    }
    auto claimed = claim(identifier, LaunchMessage{launch_arguments(), current_directory()});
    if (claimed) {
        if (!*claimed) std::_Exit(0);  // handed over to the running copy
        return std::move(*claimed);
    }
    if (claimed.error().another_copy_runs) {
        log("could not hand this launch to its running copy: {}", claimed.error().text);
        flush_log();
        std::_Exit(1);
    }
    log("runs without handing over second launches: {}", claimed.error().text);
    return nullptr;
}

void SingleInstanceService::claim_early(const std::string& identifier) {
    std::unique_ptr<SingleInstanceService> service = claim_for_launch(identifier);
    EarlyClaim& early = early_claim();
    std::lock_guard lock(early.mutex);
    early.identifier = identifier;
    early.service = std::move(service);
}

SingleInstanceService::SingleInstanceService(std::string socket_path, UniqueFd lock, UniqueFd listener,
                                             UniqueFd wake_read, UniqueFd wake_write)
    : socket_path_(std::move(socket_path)),
      lock_(std::move(lock)),
      listener_(std::move(listener)),
      wake_read_(std::move(wake_read)),
      wake_write_(std::move(wake_write)) {}

SingleInstanceService::~SingleInstanceService() {
    if (thread_.joinable()) {
        char byte = 0;
        (void)!::write(wake_write_.get(), &byte, 1);
        thread_.join();
    }
    ::unlink(socket_path_.c_str());
}

void SingleInstanceService::refuse_launches() {
    std::lock_guard lock(serving_);
    quitting_ = true;
}

void SingleInstanceService::serve(std::function<void(LaunchMessage)> on_launch) {
    thread_ = std::thread([this, on_launch = std::move(on_launch)] { serve_loop(on_launch); });
}

void SingleInstanceService::serve_loop(const std::function<void(LaunchMessage)>& on_launch) {
    for (;;) {
        pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client) continue;
        if (!peer_is_us(client.get())) continue;
        // A launch that stalls must not hold the service for long.
        set_patience(client.get(), SO_RCVTIMEO, stalled_launch_patience);
        set_patience(client.get(), SO_SNDTIMEO, stalled_launch_patience);
        auto data = receive_all(client.get(), max_message_size);
        if (data.size() > max_message_size) {
            send_all(client.get(), too_large_answer);
            continue;
        }
        if (!data.complete) continue;
        std::lock_guard lock(serving_);
        if (quitting_) {
            send_all(client.get(), quitting_answer);
            continue;
        }
        // A launch that gave up (it waited while we were stopped) has closed
        // its end and ended with a failure: it is not acted on now.
        if (!send_all(client.get(), accepted_answer)) continue;
        client.reset();
        on_launch(decode(data.bytes));
    }
}

}  // namespace velmorant
