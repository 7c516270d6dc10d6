#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace velmorant {

// One GET over HTTPS: certificate and host name checked, redirects followed
// only to HTTPS. Any thread; blocks until the answer is complete.
struct HttpsRequest {
    std::string url;
    std::chrono::seconds timeout{30};  // the whole transfer
    size_t max_body = 0;               // larger answers fail; 0 is no limit
    std::string ca_file;               // trusted certificates; empty is the system's
};

struct HttpsResponse {
    long status = 0;
    std::vector<uint8_t> body;
};

// The client's own one-line text on a failed transfer (connection, name,
// time-out, TLS, size).
std::expected<HttpsResponse, std::string> https_get(const HttpsRequest& request);

}  // namespace velmorant
