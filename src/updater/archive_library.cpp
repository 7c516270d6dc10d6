/*
 * Loads libarchive.so.13 on first use and resolves into an ArchiveLibrary table the functions used
 * for reading gzip tar archives, writing entries to disk and inspecting entries. The
 * function-local static runs the load at most once, even when threads call at the same time. Every
 * later call returns that same stored result, whether it is the table or the load error.
 */
#include "updater/archive_library.hpp"

#include "base/shared_library.hpp"

namespace velmorant {

const std::expected<ArchiveLibrary, std::string>& archive_library() {
    static const auto functions = load_function_table<ArchiveLibrary>(
        "libarchive.so.13", [](const SharedLibrary& library, ArchiveLibrary& table) {
            // One VELMORANT_RESOLVE entry for each field of ArchiveLibrary; all_resolved's verdict
            // over the whole list is what the loader reports.
            return all_resolved({
                VELMORANT_RESOLVE(archive_read_new),
                VELMORANT_RESOLVE(archive_read_support_filter_gzip),
                VELMORANT_RESOLVE(archive_read_support_format_tar),
                VELMORANT_RESOLVE(archive_read_open_fd),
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
                VELMORANT_RESOLVE(archive_errno),
                VELMORANT_RESOLVE(archive_entry_pathname),
                VELMORANT_RESOLVE(archive_entry_set_pathname),
                VELMORANT_RESOLVE(archive_entry_filetype),
                VELMORANT_RESOLVE(archive_entry_perm),
                VELMORANT_RESOLVE(archive_entry_set_perm),
                VELMORANT_RESOLVE(archive_entry_symlink),
                VELMORANT_RESOLVE(archive_entry_hardlink),
                VELMORANT_RESOLVE(archive_entry_set_hardlink),
            });
        });
    // A reference to the one static is returned, so all callers share one table, and a failed load
    // is never retried.
    return functions;
}

}  // namespace velmorant
