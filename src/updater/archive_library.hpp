#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <expected>
#include <string>

namespace velmorant {

// The libarchive functions the installer calls. Only installing an update
// needs them, so the library and its own dependencies are mapped then, not
// at every start. Each field has the name and the prototype of the function
// it points to.
struct ArchiveLibrary {
    decltype(&::archive_read_new) archive_read_new;
    decltype(&::archive_read_support_filter_gzip) archive_read_support_filter_gzip;
    decltype(&::archive_read_support_format_tar) archive_read_support_format_tar;
    decltype(&::archive_read_open_fd) archive_read_open_fd;
    decltype(&::archive_read_next_header) archive_read_next_header;
    decltype(&::archive_read_data_block) archive_read_data_block;
    decltype(&::archive_read_free) archive_read_free;
    decltype(&::archive_write_disk_new) archive_write_disk_new;
    decltype(&::archive_write_disk_set_options) archive_write_disk_set_options;
    decltype(&::archive_write_header) archive_write_header;
    decltype(&::archive_write_data_block) archive_write_data_block;
    decltype(&::archive_write_finish_entry) archive_write_finish_entry;
    decltype(&::archive_write_close) archive_write_close;
    decltype(&::archive_write_free) archive_write_free;
    decltype(&::archive_error_string) archive_error_string;
    decltype(&::archive_errno) archive_errno;
    decltype(&::archive_entry_pathname) archive_entry_pathname;
    decltype(&::archive_entry_set_pathname) archive_entry_set_pathname;
    decltype(&::archive_entry_filetype) archive_entry_filetype;
    decltype(&::archive_entry_perm) archive_entry_perm;
    decltype(&::archive_entry_set_perm) archive_entry_set_perm;
    decltype(&::archive_entry_symlink) archive_entry_symlink;
    decltype(&::archive_entry_hardlink) archive_entry_hardlink;
    decltype(&::archive_entry_set_hardlink) archive_entry_set_hardlink;
};

// The functions of "libarchive.so.13", loaded by the first call and kept; a
// library that cannot be loaded is the same error on every call. Any thread.
const std::expected<ArchiveLibrary, std::string>& archive_library();

}  // namespace velmorant
