#include "updater/https_client.hpp"

#include "base/fd_io.hpp"
#include "base/outside_text.hpp"

#include <fmt/format.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include <cerrno>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>

namespace velmorant {
namespace {

// The process holds libsoup already (WebKit's network stack), so the updater
// costs nothing at start. Each request has a session of its own on the
// calling thread, used synchronously; no main loop is needed.

template <class T>
struct Unref {
    void operator()(T* object) const { g_object_unref(object); }
};
template <class T>
using Owned = std::unique_ptr<T, Unref<T>>;

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using OwnedError = std::unique_ptr<GError, ErrorFree>;

constexpr int max_redirects = 10;
constexpr size_t block_size = 64 * 1024;

// Cancels `cancellable` when `limit` has passed, or when a window of the
// floor passes with fewer bytes than it asks, unless ended first: the
// session's own time-out covers only a silence, not a transfer that trickles.
class Watch {
public:
    Watch(GCancellable* cancellable, std::chrono::seconds limit, TransferFloor floor)
        : watch_([this, cancellable, limit, floor](const std::stop_token& stop) {
              auto deadline = std::chrono::steady_clock::now() + limit;
              uint64_t seen = 0;
              std::unique_lock lock(mutex_);
              while (!stop.stop_requested()) {
                  auto next = std::min(deadline, std::chrono::steady_clock::now() + floor.window);
                  woken_.wait_until(lock, stop, next, [] { return false; });
                  if (stop.stop_requested()) return;
                  if (std::chrono::steady_clock::now() >= deadline) {
                      reason_ = "the transfer took too long";
                      break;
                  }
                  uint64_t now = received_.load();
                  if (now - seen < floor.bytes) {
                      reason_ = fmt::format("the transfer stalled (less than {} KiB in {} s)", floor.bytes / 1024,
                                            std::chrono::duration_cast<std::chrono::seconds>(floor.window).count());
                      break;
                  }
                  seen = now;
              }
              if (reason_.empty()) return;  // the transfer ended first
              lock.unlock();
              g_cancellable_cancel(cancellable);
          }) {}

    void add(size_t bytes) { received_ += bytes; }
    // Why the transfer was cancelled; read only after the cancel.
    std::string reason() {
        std::lock_guard lock(mutex_);
        return reason_;
    }

private:
    std::mutex mutex_;
    std::condition_variable_any woken_;
    std::atomic<uint64_t> received_{0};
    std::string reason_;
    std::jthread watch_;  // last: joined before the rest goes
};

HttpsFailure error_text(const GError* error, GCancellable* cancellable, Watch* watch) {
    if (g_cancellable_is_cancelled(cancellable) && watch) return {watch->reason()};
    return {outside_text(error ? error->message : "the transfer failed")};
}

using Sink = std::function<std::expected<void, HttpsFailure>(const char*, size_t)>;

// Reads the body of an answer into `sink`, at most `max_body` bytes.
std::expected<void, HttpsFailure> read_body(GInputStream* in, uint64_t max_body, const Sink& sink,
                                            GCancellable* cancellable, Watch& watch) {
    std::vector<char> block(block_size);
    uint64_t received = 0;
    for (;;) {
        GError* raw = nullptr;
        gssize got = g_input_stream_read(in, block.data(), block.size(), cancellable, &raw);
        OwnedError error(raw);
        if (got < 0) return std::unexpected(error_text(error.get(), cancellable, &watch));
        if (got == 0) return {};
        received += static_cast<uint64_t>(got);
        watch.add(static_cast<size_t>(got));
        if (max_body != 0 && received > max_body)
            return std::unexpected(HttpsFailure{"the answer is larger than expected"});
        if (auto written = sink(block.data(), static_cast<size_t>(got)); !written)
            return std::unexpected(written.error());
    }
}

// The absolute address a redirect leads to, or nothing.
std::optional<std::string> redirect_target(SoupMessage* message) {
    const char* location = soup_message_headers_get_one(soup_message_get_response_headers(message), "Location");
    if (!location) return std::nullopt;
    GError* raw = nullptr;
    GUri* target = g_uri_parse_relative(soup_message_get_uri(message), location,
                                        static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), &raw);
    OwnedError error(raw);
    if (!target) return std::nullopt;
    char* text = g_uri_to_string(target);
    std::string result = text;
    g_free(text);
    g_uri_unref(target);
    return result;
}

std::expected<long, HttpsFailure> perform(const HttpsRequest& request, const Sink& sink) {
    // The session's own time-out ends a silence of 30 s (or the floor's
    // window when longer), never later than the whole transfer's limit.
    auto window = std::chrono::ceil<std::chrono::seconds>(request.floor.window);
    auto seconds = static_cast<guint>(std::min(request.timeout, std::max(window, std::chrono::seconds(30))).count());
    Owned<SoupSession> session(
        soup_session_new_with_options("timeout", seconds, "user-agent", "Velmorant updater", nullptr));
    if (!request.ca_file.empty()) {
        GError* raw = nullptr;
        Owned<GTlsDatabase> trusted(g_tls_file_database_new(request.ca_file.c_str(), &raw));
        OwnedError error(raw);
        if (!trusted) return std::unexpected(error_text(error.get(), nullptr, nullptr));
        soup_session_set_tls_database(session.get(), trusted.get());
    }
    Owned<GCancellable> cancellable(g_cancellable_new());
    Watch watch(cancellable.get(), request.timeout, request.floor);
    std::string url = request.url;
    for (int redirects = 0;; ++redirects) {
        // Certificates and host names are checked by the session's TLS; only
        // HTTPS is asked for, first and after every redirect.
        if (!g_str_has_prefix(url.c_str(), "https://"))
            return std::unexpected(HttpsFailure{outside_text("the address is not HTTPS: " + url)});
        Owned<SoupMessage> message(soup_message_new("GET", url.c_str()));
        if (!message) return std::unexpected(HttpsFailure{outside_text("the address is not valid: " + url)});
        soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
        GError* raw = nullptr;
        Owned<GInputStream> in(soup_session_send(session.get(), message.get(), cancellable.get(), &raw));
        OwnedError error(raw);
        if (!in) return std::unexpected(error_text(error.get(), cancellable.get(), &watch));
        auto status = static_cast<long>(soup_message_get_status(message.get()));
        if (SOUP_STATUS_IS_REDIRECTION(status) && status != 304) {
            if (redirects == max_redirects) return std::unexpected(HttpsFailure{"too many redirects"});
            std::optional<std::string> target = redirect_target(message.get());
            if (!target) return std::unexpected(HttpsFailure{"a redirect without a valid address"});
            url = std::move(*target);
            continue;
        }
        SoupMessageHeaders* headers = soup_message_get_response_headers(message.get());
        // A declared length above the cap ends the transfer before any of it comes.
        if (request.max_body != 0 && soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
            static_cast<uint64_t>(soup_message_headers_get_content_length(headers)) > request.max_body)
            return std::unexpected(HttpsFailure{"the answer is larger than expected"});
        if (auto body = read_body(in.get(), request.max_body, sink, cancellable.get(), watch); !body)
            return std::unexpected(body.error());
        return status;
    }
}

std::expected<void, HttpsFailure> write_update(int fd, const char* data, size_t size) {
    if (write_all(fd, {data, size})) return {};
    if (errno == ENOSPC) return std::unexpected(HttpsFailure{"the disk is full", true});
    return std::unexpected(
        HttpsFailure{fmt::format("could not write the update to disk: {}", std::strerror(errno)), true});
}

}  // namespace

std::expected<HttpsResponse, std::string> https_get(const HttpsRequest& request) {
    HttpsResponse response;
    auto status = perform(request, [&response](const char* data, size_t size) -> std::expected<void, HttpsFailure> {
        response.body.insert(response.body.end(), data, data + size);
        return {};
    });
    if (!status) return std::unexpected(std::move(status.error().text));
    response.status = *status;
    return response;
}

std::expected<long, HttpsFailure> https_get_to_file(const HttpsRequest& request, int fd) {
    return perform(request, [fd](const char* data, size_t size) { return write_update(fd, data, size); });
}

}  // namespace velmorant
