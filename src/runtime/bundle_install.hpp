#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace velmorant {

// The points between the steps of an install, in order.
// SetAside comes only in the two-rename swap, between its renames.
enum class InstallStep { Unpacked, SetAside, Swapped };

struct InstallOptions {
    // A stop asked for before the swap ends the install; the old bundle stays.
    std::stop_token stop;
    // Swaps with one atomic exchange where the filesystem offers it; false
    // takes the two renames that filesystems without it need.
    bool exchange = true;
    // Called after each step; lets tests end the process between steps.
    std::function<void(InstallStep)> after_step;
};

// Puts the application bundle held in the archive file `archive` (a gzip
// tar of one folder "Velmorant.app/") in place of the bundle at `bundle`:
// unpacks it into a hidden folder beside the bundle, checks its shape, swaps
// it in, and leaves the old bundle in place on any failure. Only regular
// files, folders and links come out, without set-user-ID, set-group-ID or
// sticky bits; entries with absolute paths, "..", links that leave the
// folder, or of any other type are refused. Any thread but the main one.
std::expected<void, std::string> install_bundle_archive(const std::filesystem::path& archive,
                                                        const std::filesystem::path& bundle,
                                                        const InstallOptions& options = {});

// What interrupted installs and downloads left beside `bundle`: hidden
// folders and files that only the updater makes. Any thread.
std::vector<std::filesystem::path> install_leftovers(const std::filesystem::path& bundle);

// At start, with what install_leftovers() found before any new download
// could begin: a bundle missing because the process ended between the two
// renames of a swap is put back, and the leftovers are removed. Any thread.
void recover_bundle_install(const std::filesystem::path& bundle, const std::vector<std::filesystem::path>& leftovers);

// A hidden file beside a bundle that a download is written to; removed with
// its owner.
class DownloadFile {
public:
    static std::expected<DownloadFile, std::string> create_beside(const std::filesystem::path& bundle);
    DownloadFile(DownloadFile&& other) noexcept;
    DownloadFile& operator=(DownloadFile&& other) noexcept;
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;
    ~DownloadFile();

    const std::filesystem::path& path() const { return path_; }
    // Open for writing until close_for_writing().
    int fd() const { return fd_; }
    void close_for_writing();

private:
    DownloadFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
    void remove();

    std::filesystem::path path_;
    int fd_ = -1;
};

}  // namespace velmorant
