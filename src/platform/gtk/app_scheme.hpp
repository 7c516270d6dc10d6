#pragma once

#include "platform/page_files.hpp"

#include <webkit2/webkit2.h>

#include <memory>

namespace velmorant {

// The application's own URL scheme, "velmorant://localhost/<path>", answered
// from the embedded page files. Main thread only.
class AppScheme {
public:
    // Registers the scheme on `context` the first time; later calls only
    // change the files it serves.
    void serve_from(WebKitWebContext* context, std::shared_ptr<const PageFiles> files);

private:
    // Owned by the context's scheme registration, which outlives us.
    std::shared_ptr<const PageFiles>* files_ = nullptr;
};

}  // namespace velmorant
