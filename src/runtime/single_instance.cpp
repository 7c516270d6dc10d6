#include "runtime/single_instance.hpp"

#include "base/system_error.hpp"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <chrono>
#include <cstring>
#include <fcntl.h>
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
constexpr auto connect_patience = 3s;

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
        if (first) message.cwd = std::move(part);
        else message.args.push_back(std::move(part));
        first = false;
        start = end + 1;
    }
    return message;
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

std::optional<std::string> read_all(int fd, size_t limit) {
    std::string data;
    char buffer[4096];
    for (;;) {
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) return data;
        data.append(buffer, static_cast<size_t>(got));
        if (data.size() > limit) return std::nullopt;
    }
}

std::expected<sockaddr_un, std::string> socket_address(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return std::unexpected(path + " is too long for a socket");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// Hands `message` to the copy listening at `path`; true once it confirmed.
bool hand_over(const std::string& path, const LaunchMessage& message) {
    auto address = socket_address(path);
    if (!address) return false;
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return false;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) return false;
    if (!write_all(fd.get(), encode(message))) return false;
    ::shutdown(fd.get(), SHUT_WR);
    auto answer = read_all(fd.get(), 16);
    return answer && *answer == "ok";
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

std::expected<std::unique_ptr<SingleInstanceService>, std::string> SingleInstanceService::claim(
    const std::string& identifier, const LaunchMessage& own) {
    auto folder = meeting_folder(identifier);
    if (!folder) return std::unexpected(folder.error());
    std::string lock_path = *folder + "/lock";
    std::string socket_path = *folder + "/socket";
    auto address = socket_address(socket_path);
    if (!address) return std::unexpected(address.error());

    auto deadline = std::chrono::steady_clock::now() + connect_patience;
    for (;;) {
        UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!lock) return failure(lock_path);
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
            // We are the first copy. A socket left by a copy that died is stale.
            ::unlink(socket_path.c_str());
            UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            if (!listener) return failure("socket");
            if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
                return failure(socket_path);
            }
            if (::listen(listener.get(), 16) != 0) return failure(socket_path);
            return std::unique_ptr<SingleInstanceService>(
                new SingleInstanceService(socket_path, std::move(lock), std::move(listener)));
        }
        if (errno != EWOULDBLOCK) return failure(lock_path);
        // Another copy holds the lock; it may not listen yet.
        if (hand_over(socket_path, own)) return nullptr;
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::unexpected(std::string("the running copy does not answer"));
        }
        std::this_thread::sleep_for(20ms);
    }
}

SingleInstanceService::SingleInstanceService(std::string socket_path, UniqueFd lock, UniqueFd listener)
    : socket_path_(std::move(socket_path)), lock_(std::move(lock)), listener_(std::move(listener)) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
        wake_read_.reset(fds[0]);
        wake_write_.reset(fds[1]);
    }
}

SingleInstanceService::~SingleInstanceService() {
    if (thread_.joinable()) {
        char byte = 0;
        (void)!::write(wake_write_.get(), &byte, 1);
        thread_.join();
    }
    ::unlink(socket_path_.c_str());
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
        timeval timeout{.tv_sec = 2, .tv_usec = 0};
        ::setsockopt(client.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        auto data = read_all(client.get(), max_message_size);
        if (!data) continue;
        write_all(client.get(), "ok");
        client.reset();
        on_launch(decode(*data));
    }
}

}  // namespace velmorant
