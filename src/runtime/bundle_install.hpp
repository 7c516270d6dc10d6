#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace velmorant {

// Puts the application bundle held in `archive` (a gzip tar of one folder
// "Velmorant.app/") in place of the bundle at `bundle`: unpacks it beside
// the bundle, checks its shape, swaps it in with renames, and leaves the old
// bundle in place on any failure. Entries with absolute paths, "..", or
// links that leave the folder are refused. Any thread but the main one.
std::expected<void, std::string> install_bundle_archive(std::span<const uint8_t> archive,
                                                        const std::filesystem::path& bundle);

}  // namespace velmorant
