#pragma once

#include "config/page_path_slot.hpp"
#include "desktop/page_files.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmorant {

// One page file as the build packed it.
struct PackedPageFile {
    std::string_view path;            // "/index.html"
    std::string_view content_type;    // "text/html"
    std::span<const uint8_t> packed;  // a brotli stream
    size_t size = 0;                  // unpacked
};

// The content-policy script sources ("'sha256-…'") that belong to one page.
struct PageScriptHashes {
    std::string_view path;
    std::span<const std::string_view> hashes;
};

// The embedded page files: a perfect-hash table keyed by path, and the
// script hashes the content policy admits, for every page and per page.
struct EmbeddedPages {
    PathSlots slots;
    std::span<const PackedPageFile> files;  // in slot order
    std::span<const std::string_view> script_hashes;
    std::span<const PageScriptHashes> page_script_hashes;

    const PackedPageFile* find(std::string_view path) const;
    std::span<const std::string_view> hashes_of_page(std::string_view path) const;
};

// The files of shell/, packed when the program was built (generated code).
const EmbeddedPages& embedded_pages();

// `policy` with a script directive that admits the page's own origin and
// the given script hashes; an existing script directive is extended.
std::string page_content_policy(std::string_view policy, std::span<const std::string_view> global_hashes,
                                std::span<const std::string_view> page_hashes);

// Serves the embedded pages on the app's URL scheme: unpacked, with their
// content type, and HTML pages with their content policy. Any thread.
class EmbeddedPageFiles final : public PageFiles {
public:
    EmbeddedPageFiles(EmbeddedPages pages, std::string content_policy);

    PageFileResponse serve(std::string_view path) const override;
    std::vector<std::string> paths() const override;

private:
    EmbeddedPages pages_;
    std::string content_policy_;
};

}  // namespace velmorant
