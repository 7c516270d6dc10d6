/*
 * Loads libarchive at run time and fills a table of its functions, once per process.
 * load_archive_library opens the shared library and resolves each listed symbol into the table
 * field of the same name. Any failure to open or resolve becomes the error text. archive_library
 * keeps that result, good or bad, in a function-local static, so every caller on any thread sees
 * the same table or the same error.
 */
#include "runtime/archive_library.hpp"

#include "base/shared_library.hpp"

namespace velmorant {
namespace {

std::expected<ArchiveLibrary, std::string> load_archive_library() {
    auto library = open_shared_library("libarchive.so.13");
    if (!library) return std::unexpected(std::move(library.error()));
    ArchiveLibrary table{};
    // Each function named once, so its text, its field and its prototype agree.
#define VELMORANT_RESOLVE(function) resolve(*library, #function, table.function)
    auto resolved = all_resolved({
        VELMORANT_RESOLVE(archive_read_new),
        VELMORANT_RESOLVE(archive_read_support_filter_gzip),
        VELMORANT_RESOLVE(archive_read_support_format_tar),
        VELMORANT_RESOLVE(archive_read_open_filename),
        VELMORANT_RESOLVE(archive_read_next_header),
        VELMORANT_RESOLVE(archive_read_data_block),
        VELMORANT_RESOLVE(archive_read_free),
        VELMORANT_RESOLVE(archive_write_disk_new),
        VELMORANT_RESOLVE(archive_write_disk_set_options),
        VELMORANT_RESOLVE(archive_write_header),
        VELMORANT_RESOLVE(archive_write_data_block),
        VELMORANT_RESOLVE(archive_write_finish_entry),
        VELMORANT_RESOLVE(archive_write_close),
        VELMORANT_RESOLVE(archive_write_free),
        VELMORANT_RESOLVE(archive_error_string),
        VELMORANT_RESOLVE(archive_entry_pathname),
        VELMORANT_RESOLVE(archive_entry_set_pathname),
        VELMORANT_RESOLVE(archive_entry_filetype),
        VELMORANT_RESOLVE(archive_entry_perm),
        VELMORANT_RESOLVE(archive_entry_set_perm),
        VELMORANT_RESOLVE(archive_entry_symlink),
        VELMORANT_RESOLVE(archive_entry_hardlink),
        VELMORANT_RESOLVE(archive_entry_set_hardlink),
    });
    if (!resolved) return std::unexpected(resolved.error());
#undef VELMORANT_RESOLVE
    return table;
}

}  // namespace

const std::expected<ArchiveLibrary, std::string>& archive_library() {
    // Initialised on the first call only; a load that failed is not retried, so later calls get
    // the same error.
    static const std::expected<ArchiveLibrary, std::string> library = load_archive_library();
    return library;
}

}  // namespace velmorant
