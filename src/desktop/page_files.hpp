#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmorant {

// One answer of the application's own URL scheme.
struct PageFileResponse {
    int status = 200;
    std::string mime_type;
    std::string body;                     // unpacked
    std::string content_security_policy;  // HTML pages only, else empty
};

// The embedded page files behind the application's own URL scheme
// ("velmorant://localhost/<path>"). Any thread.
class PageFiles {
public:
    virtual ~PageFiles() = default;
    // The answer for `path` ("/index.html"); a 404 answer for unknown paths.
    virtual PageFileResponse serve(std::string_view path) const = 0;
    virtual std::vector<std::string> paths() const = 0;
};

// The scheme and host of the embedded pages.
inline constexpr std::string_view app_scheme = "velmorant";
inline constexpr std::string_view app_url_base = "velmorant://localhost";

}  // namespace velmorant
