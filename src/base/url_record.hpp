#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmorant {

// The parts of a URL while the parser builds it; Url turns the finished
// record into its compact form.
struct UrlRecord {
    std::string scheme;
    std::string username;
    std::string password;
    std::optional<std::string> host;  // serialized; "" is the empty host
    std::optional<uint16_t> port;     // none when absent or the scheme's default
    // A "/"-separated path as it serializes ("/a/b", "" for no segments), or
    // an opaque path ("text/plain,hi" of a data: URL).
    std::string path;
    bool opaque_path = false;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

// A base URL's parts as the parser reads them, viewing the base's text.
struct UrlRecordView {
    std::string_view scheme;
    std::string_view username;
    std::string_view password;
    std::optional<std::string_view> host;
    std::optional<uint16_t> port;
    std::string_view path;
    bool opaque_path = false;
    std::optional<std::string_view> query;
};

// Runs the URL parser over `input` (UTF-8) against an optional base.
std::optional<UrlRecord> parse_url_record(std::string_view input, const UrlRecordView* base);

// ftp, file, http, https, ws and wss: URLs of these schemes always have a host
// and a "/"-separated path, and "\" counts as "/".
bool is_special_scheme(std::string_view scheme);
std::optional<uint16_t> default_port(std::string_view scheme);

}  // namespace velmorant
