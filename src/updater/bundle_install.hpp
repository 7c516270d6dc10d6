#pragma once

#include "base/unique_fd.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace velmorant {

// The points between the steps of an install, in order.
enum class InstallStep { Unpacked, Swapped };

struct InstallOptions {
    // A stop asked for before the swap ends the install; the old bundle stays.
    std::stop_token stop;
    // False stands for a filesystem without the atomic exchange, where the
    // install refuses to swap: two renames would leave a moment, or a kill,
    // with no bundle at all.
    bool exchange = true;
    // The version the new program must say it is once in place; otherwise
    // the old bundle is put back. Empty: the program is not started.
    std::string version;
    // Called after each step; lets tests end the process between steps.
    std::function<void(InstallStep)> after_step;
};

// Puts the application bundle held in the archive open at `archive_fd` (a
// gzip tar of one folder "Velmorant.app/", read from its start) in place of
// the bundle at `bundle`: unpacks it into a locked hidden folder beside the
// bundle, checks that it is complete, exchanges it with the old one in one
// step, and checks that its program starts; on any failure the old bundle
// stays or comes back. The old bundle is kept in the hidden folder until a
// start finds it unlocked (the new program has then started). Only regular
// files, folders and links come out, without set-ID or sticky bits and not
// writable by group or others; entries with absolute paths, "..", links that
// leave the folder, hard links to links, or of any other type are refused.
// Any thread but the main one.
std::expected<void, std::string> install_bundle_archive(int archive_fd, const std::filesystem::path& bundle,
                                                        const InstallOptions& options = {});
// The same for the archive file at `archive`.
std::expected<void, std::string> install_bundle_archive(const std::filesystem::path& archive,
                                                        const std::filesystem::path& bundle,
                                                        const InstallOptions& options = {});

// Why the bundle at `bundle` is not complete (a file it needs is missing,
// empty or not executable), or nothing when it is.
std::expected<void, std::string> bundle_complete(const std::filesystem::path& bundle);

// Runs the bundle's program with --version: it must start and say
// "Velmorant <version>". Background threads.
std::expected<void, std::string> program_starts_as(const std::filesystem::path& bundle, std::string_view version);

// Whether `folder` lets this user swap two folders in one step (a local
// filesystem that offers the atomic exchange); NFS, SMB, FUSE and FAT do not.
bool exchange_works_in(const std::filesystem::path& folder);

// Swaps the entries at `a` and `b` in one step; ENOTSUP's text where the
// filesystem cannot.
std::expected<void, std::string> exchange_entries(const std::filesystem::path& a, const std::filesystem::path& b);

// A fresh hidden folder beside `beside`, locked while it lives, so a start
// of another copy never takes it for a leftover; removed with all it holds
// unless kept.
class StagingFolder {
public:
    static std::expected<StagingFolder, std::string> create(const std::filesystem::path& beside);
    StagingFolder(StagingFolder&& other) noexcept;
    StagingFolder& operator=(StagingFolder&&) = delete;
    ~StagingFolder();
    const std::filesystem::path& path() const { return path_; }
    // Leaves the folder for the next start to remove; the lock goes with
    // this process (or this object).
    void keep() { kept_ = true; }

private:
    StagingFolder(std::filesystem::path path, UniqueFd lock) : path_(std::move(path)), lock_(std::move(lock)) {}
    std::filesystem::path path_;
    UniqueFd lock_;
    bool kept_ = false;
};

// What interrupted installs, moves and downloads left beside `bundle`:
// hidden entries that only the updater makes. Any thread.
std::vector<std::filesystem::path> install_leftovers(const std::filesystem::path& bundle);

// Removes those of `leftovers` that no running copy holds (locked). Any thread.
void recover_bundle_install(const std::filesystem::path& bundle, const std::vector<std::filesystem::path>& leftovers);

// A download's file beside a bundle, without a name: nobody can replace it
// between its check and its install, and it goes with its owner (or the
// process) whatever happens.
class DownloadFile {
public:
    static std::expected<DownloadFile, std::string> create_beside(const std::filesystem::path& bundle);
    DownloadFile(DownloadFile&&) noexcept = default;
    DownloadFile& operator=(DownloadFile&&) noexcept = default;

    // Open for reading and writing; readers start from offset 0 themselves.
    int fd() const { return fd_.get(); }

private:
    explicit DownloadFile(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

}  // namespace velmorant
