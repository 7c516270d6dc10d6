/*
 * Looks up, unpacks and serves the page files packed into the program, giving HTML pages a content
 * policy that admits their script hashes. find() locates a file with one perfect-hash slot
 * computation and one path comparison. serve() brotli-decodes the hit into a buffer of its
 * recorded size. For text/html it extends the configured policy with the global and per-page
 * hashes. Unknown paths yield a plain 404 response.
 */
#include "config/embedded_pages.hpp"

#include "base/fatal.hpp"
#include "desktop/page_policy.hpp"

#include <brotli/decode.h>
#include <fmt/format.h>

#include <algorithm>
#include <ranges>

namespace velmorant {
namespace {

std::string unpack(const PackedPageFile& file) {
    // The decoder writes at most `size` bytes and sets `size` to how many it wrote, so a short
    // result shows up as a size mismatch.
    std::string bytes(file.size, '\0');
    size_t size = file.size;
    auto result = BrotliDecoderDecompress(file.packed.size(), file.packed.data(), &size,
                                          reinterpret_cast<uint8_t*>(bytes.data()));
    // The build unpacked every file once already; failing here means the
    // program itself is damaged.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != file.size) {
        fatal(fmt::format("the embedded page file {} does not unpack", file.path));
    }
    return bytes;
}

std::string_view trim(std::string_view text) {
    size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    // Example: "  script-src x \n" gives "script-src x"; an all-blank directive gives "", which
    // the caller skips.
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

const PackedPageFile* EmbeddedPages::find(std::string_view path) const {
    // path_slot divides by the count, so an empty table must be caught before it.
    if (files.empty()) return nullptr;
    const PackedPageFile& file = files[path_slot(path, slots, files.size())];
    // Every path hashes to some slot, so an unpacked path lands on another file's slot; this
    // comparison turns that into nullptr.
    return file.path == path ? &file : nullptr;
}

std::span<const std::string_view> EmbeddedPages::hashes_of_page(std::string_view path) const {
    // A linear search; a page without an entry gets an empty span and so only the global hashes.
    auto page = std::ranges::find(page_script_hashes, path, &PageScriptHashes::path);
    return page == page_script_hashes.end() ? std::span<const std::string_view>{} : page->hashes;
}

std::string page_content_policy(std::string_view policy, std::span<const std::string_view> global_hashes,
                                std::span<const std::string_view> page_hashes) {
    std::string sources;
    for (std::string_view hash : global_hashes) sources += fmt::format(" {}", hash);
    for (std::string_view hash : page_hashes) sources += fmt::format(" {}", hash);

    std::vector<std::string> directives;
    bool extended = false;
    // Example: "default-src 'self'" with hashes 'sha256-a' and 'sha256-b' has no script directive.
    // The result is then "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'".
    for (auto part : std::views::split(policy, ';')) {
        std::string_view directive = trim(std::string_view(part.begin(), part.end()));
        if (directive.empty()) continue;
        // A script directive already present gets the hashes appended to its own sources instead
        // of a second directive being added.
        if (names_directive(directive, "script-src")) {
            directives.push_back(std::string(directive) + sources);
            extended = true;
        } else {
            directives.emplace_back(directive);
        }
    }
    if (!extended) directives.push_back("script-src 'self'" + sources);
    return fmt::format("{}", fmt::join(directives, "; "));
}

EmbeddedPageFiles::EmbeddedPageFiles(EmbeddedPages pages, std::string content_policy)
    : pages_(pages), content_policy_(std::move(content_policy)) {}

PageFileResponse EmbeddedPageFiles::serve(std::string_view path) const {
    const PackedPageFile* file = pages_.find(path);
    if (!file) return {.status = 404, .mime_type = "text/plain", .body = "Not Found", .content_security_policy = {}};

    PageFileResponse response{.status = 200,
                              .mime_type = std::string(file->content_type),
                              .body = unpack(*file),
                              .content_security_policy = {}};
    // Only HTML responses carry a policy; scripts, styles and images are served with none.
    if (file->content_type == "text/html") {
        response.content_security_policy =
            page_content_policy(content_policy_, pages_.script_hashes, pages_.hashes_of_page(path));
    }
    return response;
}

std::vector<std::string> EmbeddedPageFiles::paths() const {
    std::vector<std::string> paths;
    for (const PackedPageFile& file : pages_.files) paths.emplace_back(file.path);
    return paths;
}

}  // namespace velmorant
