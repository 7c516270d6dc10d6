/*
 * Makes one blocking HTTPS GET with libsoup and hands the body to a sink callback, either a
 * growing in-memory vector or a file descriptor. perform() builds a fresh session for each call
 * and can install a certificate store from a file. It then sends the request and follows redirects
 * by hand, so each hop can be checked for HTTPS. Finally it reads the body in blocks through
 * read_body(). A shared GCancellable ties the pieces together: Deadline cancels it once the
 * overall limit has passed, and error_text() then reports a time-out rather than the raw stream
 * error.
 */
#include "runtime/https_client.hpp"

#include <libsoup/soup.h>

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
    // Drops the GObject reference when an Owned pointer goes out of scope, so every early return
    // in perform() releases what it created.
    void operator()(T* object) const { g_object_unref(object); }
};
template <class T>
using Owned = std::unique_ptr<T, Unref<T>>;

// GError results are always taken into an OwnedError right after the call, so the error is freed
// on every path, including success, where it stays null.
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using OwnedError = std::unique_ptr<GError, ErrorFree>;

// Ten redirects are followed; the eleventh redirect answer in one request fails.
constexpr int max_redirects = 10;
constexpr size_t block_size = 64 * 1024;

// Cancels `cancellable` when `limit` has passed, unless ended first: the
// session's own time-out covers only a stall, not a transfer that trickles.
class Deadline {
public:
    // The watcher thread starts immediately and lives exactly as long as this object.
    Deadline(GCancellable* cancellable, std::chrono::seconds limit)
        : watch_([this, cancellable, limit](std::stop_token stop) {
              std::unique_lock lock(mutex_);
              // The predicate is always false, so wait_for returns false both on time-out and on a
              // stop request; only the stop check tells them apart. Destroying the jthread
              // requests stop, which wakes the wait without cancelling.
              if (!woken_.wait_for(lock, stop, limit, [] { return false; }) && !stop.stop_requested())
                  g_cancellable_cancel(cancellable);
          }) {}

private:
    std::mutex mutex_;
    std::condition_variable_any woken_;
    // Members are destroyed in reverse order, so the thread is joined while the mutex and
    // condition variable it waits on still exist.
    std::jthread watch_;  // last: joined before the rest goes
};

std::string error_text(const GError* error, GCancellable* cancellable) {
    // Cancellation takes precedence over the error's own text, because cancellation here only
    // comes from the Deadline.
    if (g_cancellable_is_cancelled(cancellable)) return "the transfer took too long";
    return error ? error->message : "the transfer failed";
}

using Sink = std::function<bool(const char*, size_t)>;

// Reads the body of an answer into `sink`, at most `max_body` bytes.
std::expected<void, std::string> read_body(GInputStream* in, uint64_t max_body, const Sink& sink,
                                           GCancellable* cancellable) {
    std::vector<char> block(block_size);
    uint64_t received = 0;
    for (;;) {
        GError* raw = nullptr;
        // Each read blocks until some bytes arrive, the stream ends, or the shared cancellable
        // fires.
        gssize got = g_input_stream_read(in, block.data(), block.size(), cancellable, &raw);
        OwnedError error(raw);
        if (got < 0) return std::unexpected(error_text(error.get(), cancellable));
        if (got == 0) return {};
        received += static_cast<uint64_t>(got);
        // The count is checked before the block reaches the sink, so no byte beyond the cap is
        // written. With a cap of 100, a first block of 150 bytes fails and nothing is passed on.
        // An answer of exactly 100 bytes is accepted.
        if (max_body != 0 && received > max_body) return std::unexpected("the answer is larger than expected");
        if (!sink(block.data(), static_cast<size_t>(got))) return std::unexpected("could not write the answer to disk");
    }
}

// The absolute address a redirect leads to, or nothing.
std::optional<std::string> redirect_target(SoupMessage* message) {
    const char* location = soup_message_headers_get_one(soup_message_get_response_headers(message), "Location");
    if (!location) return std::nullopt;
    GError* raw = nullptr;
    GUri* target = g_uri_parse_relative(soup_message_get_uri(message), location, static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), &raw);
    OwnedError error(raw);
    if (!target) return std::nullopt;
    char* text = g_uri_to_string(target);
    std::string result = text;
    g_free(text);
    g_uri_unref(target);
    return result;
}

std::expected<long, std::string> perform(const HttpsRequest& request, const Sink& sink) {
    // The same limit serves libsoup's idle time-out and the Deadline's limit on the whole
    // transfer.
    auto seconds = static_cast<guint>(request.timeout.count());
    Owned<SoupSession> session(soup_session_new_with_options("timeout", seconds, "user-agent", "Velmorant updater",
                                                             nullptr));
    if (!request.ca_file.empty()) {
        GError* raw = nullptr;
        Owned<GTlsDatabase> trusted(g_tls_file_database_new(request.ca_file.c_str(), &raw));
        OwnedError error(raw);
        // No cancellable is passed here, so a failure to load the trust store reports the GError's
        // own message or the generic text.
        if (!trusted) return std::unexpected(error_text(error.get(), nullptr));
        soup_session_set_tls_database(session.get(), trusted.get());
    }
    // The cancellable is declared before the Deadline, so the Deadline's thread is joined before
    // the cancellable it may cancel is released.
    Owned<GCancellable> cancellable(g_cancellable_new());
    Deadline deadline(cancellable.get(), request.timeout);
    std::string url = request.url;
    // One session, cancellable and deadline serve every hop, so the time limit covers the whole
    // chain of redirects.
    for (int redirects = 0;; ++redirects) {
        // Certificates and host names are checked by the session's TLS; only
        // HTTPS is asked for, first and after every redirect.
        if (!g_str_has_prefix(url.c_str(), "https://"))
            return std::unexpected("the address is not HTTPS: " + url);
        Owned<SoupMessage> message(soup_message_new("GET", url.c_str()));
        if (!message) return std::unexpected("the address is not valid: " + url);
        // libsoup would otherwise follow redirects itself, and the HTTPS check above would not see
        // the intermediate addresses.
        soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
        GError* raw = nullptr;
        // Returns once the headers are in; the status and headers are valid from here, while the
        // body is still to be read from the stream.
        Owned<GInputStream> in(soup_session_send(session.get(), message.get(), cancellable.get(), &raw));
        OwnedError error(raw);
        if (!in) return std::unexpected(error_text(error.get(), cancellable.get()));
        auto status = static_cast<long>(soup_message_get_status(message.get()));
        // 304 is in the 3xx range but carries no new address, so it is returned as an ordinary
        // status.
        if (SOUP_STATUS_IS_REDIRECTION(status) && status != 304) {
            // The counter counts redirects already followed. After ten, a further redirect answer
            // fails here instead of being followed.
            if (redirects == max_redirects) return std::unexpected("too many redirects");
            std::optional<std::string> target = redirect_target(message.get());
            if (!target) return std::unexpected("a redirect without a valid address");
            url = std::move(*target);
            continue;
        }
        // Chunked and close-delimited answers declare no length and are limited only by the
        // running count in read_body().
        SoupMessageHeaders* headers = soup_message_get_response_headers(message.get());
        // A declared length above the cap ends the transfer before any of it comes.
        if (request.max_body != 0 && soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
            static_cast<uint64_t>(soup_message_headers_get_content_length(headers)) > request.max_body)
            return std::unexpected("the answer is larger than expected");
        if (auto body = read_body(in.get(), request.max_body, sink, cancellable.get()); !body)
            return std::unexpected(body.error());
        // Any status that is not a redirect, including 4xx and 5xx, comes back as a value with its
        // body passed to the sink; only transport and size failures are errors.
        return status;
    }
}

bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        // A write may take fewer bytes than offered; the loop advances past what was written and
        // writes the rest.
        ssize_t wrote = ::write(fd, data, size);
        if (wrote < 0 && errno == EINTR) continue;
        // A zero-byte write counts as failure, so a descriptor that accepts nothing cannot loop
        // forever.
        if (wrote <= 0) return false;
        data += wrote;
        size -= static_cast<size_t>(wrote);
    }
    return true;
}

}  // namespace

std::expected<HttpsResponse, std::string> https_get(const HttpsRequest& request) {
    HttpsResponse response;
    // This sink never refuses, so only the transport or the size cap can fail the call.
    auto status = perform(request, [&response](const char* data, size_t size) {
        response.body.insert(response.body.end(), data, data + size);
        return true;
    });
    if (!status) return std::unexpected(status.error());
    response.status = *status;
    return response;
}

std::expected<long, std::string> https_get_to_file(const HttpsRequest& request, int fd) {
    // On failure, bytes already written stay in the file; the caller sees only the error.
    return perform(request, [fd](const char* data, size_t size) { return write_all(fd, data, size); });
}

}  // namespace velmorant
