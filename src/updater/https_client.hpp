#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace velmorant {

// The least a transfer must bring: fewer than `bytes` in any `window` is a
// stall, which ends it. 16 KiB in 30 s (about 0.5 KiB/s) is far below any
// working line, yet a server that trickles a byte now and then can no longer
// hold a check for the whole deadline.
struct TransferFloor {
    uint64_t bytes = 16 * 1024;
    std::chrono::milliseconds window{30'000};
};

// One GET over HTTPS: certificate and host name checked, redirects followed
// only to HTTPS. Any thread but the main one; blocks until the answer is
// complete.
struct HttpsRequest {
    std::string url;
    std::chrono::seconds timeout{30};  // the whole transfer, and any stall
    uint64_t max_body = 0;             // larger answers fail, declared or not; 0 is no limit
    // Trusted certificates (an absolute path); empty is the system's. The TLS
    // layer resumes sessions by host and port without checking them again,
    // so one process keeps to one store: the program the system's, a test
    // its own.
    std::string ca_file;
    TransferFloor floor{};
};

// Why a transfer failed: the client's own one-line text, and whether the
// failure was this computer's (writing to disk) rather than the network's.
struct HttpsFailure {
    std::string text;
    bool local = false;
};

struct HttpsResponse {
    long status = 0;
    std::vector<uint8_t> body;
};

// The client's own one-line text on a failed transfer (connection, name,
// time-out, TLS, size). The body is kept in memory.
std::expected<HttpsResponse, std::string> https_get(const HttpsRequest& request);

// The same, writing the body to `fd` as it arrives; answers the status. A
// full disk says so.
std::expected<long, HttpsFailure> https_get_to_file(const HttpsRequest& request, int fd);

}  // namespace velmorant
