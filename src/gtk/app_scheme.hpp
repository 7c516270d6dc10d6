#pragma once

#include "desktop/page_files.hpp"

#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmorant {

// The application's own URL scheme, "velmorant://localhost/<path>", answered
// from the embedded page files. Main thread only.
class AppScheme {
public:
    // Registers the scheme on `context` the first time; later calls only
    // change the files it serves.
    void serve_from(WebKitWebContext* context, std::shared_ptr<const PageFiles> files);

    // The page at `url`, ready to hand to the engine as it stands, when
    // `url` is one of our HTML pages and its policy can travel inside it;
    // nothing otherwise.
    std::optional<std::string> page_at(std::string_view url) const;

private:
    // Owned by the context's scheme registration, which outlives us.
    std::shared_ptr<const PageFiles>* files_ = nullptr;
};

}  // namespace velmorant
