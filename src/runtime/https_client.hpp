#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace velmorant {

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
};

struct HttpsResponse {
    long status = 0;
    std::vector<uint8_t> body;
};

// The client's own one-line text on a failed transfer (connection, name,
// time-out, TLS, size). The body is kept in memory.
std::expected<HttpsResponse, std::string> https_get(const HttpsRequest& request);

// The same, writing the body to `fd` as it arrives; answers the status.
std::expected<long, std::string> https_get_to_file(const HttpsRequest& request, int fd);

}  // namespace velmorant
