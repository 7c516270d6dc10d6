#include "updater/bundle_install.hpp"

#include "updater/archive_library.hpp"

#include "base/child_process.hpp"
#include "base/outside_text.hpp"
#include "base/text.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace velmorant {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view archive_root = "Velmorant.app";

// A relative path that stays inside the archive's root folder, or nothing.
std::optional<fs::path> contained(std::string_view name) {
    fs::path path(name);
    if (name.empty() || path.is_absolute()) return std::nullopt;
    fs::path normal;
    for (const fs::path& part : path) {
        if (part == "..") return std::nullopt;
        if (part == "." || part.empty()) continue;
        normal /= part;
    }
    if (normal.empty() || *normal.begin() != archive_root) return std::nullopt;
    return normal;
}

// Whether a symbolic link at `entry` pointing at `target` stays inside the root.
bool link_stays_inside(const fs::path& entry, std::string_view target) {
    if (target.empty() || fs::path(target).is_absolute()) return false;
    int depth = 0;
    for (const fs::path& part : entry.parent_path()) {
        (void)part;
        ++depth;
    }
    for (const fs::path& part : fs::path(target)) {
        if (part == "..") {
            if (--depth < 1) return false;
        } else if (part != "." && !part.empty()) {
            ++depth;
        }
    }
    return true;
}

std::string archive_text(const ArchiveLibrary& lib, archive* a) {
    const char* text = lib.archive_error_string(a);
    return text ? text : "unknown archive error";
}

// Only what a bundle is made of; devices, FIFOs and sockets are refused.
bool plain_entry(const ArchiveLibrary& lib, archive_entry* entry) {
    if (lib.archive_entry_hardlink(entry)) return true;
    switch (lib.archive_entry_filetype(entry)) {
    case AE_IFREG:
    case AE_IFDIR:
    case AE_IFLNK: return true;
    default: return false;
    }
}

std::unexpected<std::string> stopped() {
    return std::unexpected(std::string("the install was stopped as Velmorant quits"));
}

// The text of a failed write to disk: a full disk says so plainly.
std::string write_failure(const ArchiveLibrary& lib, archive* writer, const std::string& name) {
    if (lib.archive_errno(writer) == ENOSPC) return fmt::format("the disk is full (while unpacking {})", name);
    return fmt::format("could not unpack {}: {}", name, archive_text(lib, writer));
}

std::expected<void, std::string> unpack(int archive_fd, const fs::path& into, const std::stop_token& stop) {
    const auto& loaded = archive_library();
    if (!loaded) return std::unexpected(loaded.error());
    const ArchiveLibrary& lib = *loaded;
    std::unique_ptr<archive, decltype(lib.archive_read_free)> reader(lib.archive_read_new(), lib.archive_read_free);
    std::unique_ptr<archive, decltype(lib.archive_write_free)> writer(lib.archive_write_disk_new(),
                                                                      lib.archive_write_free);
    lib.archive_read_support_filter_gzip(reader.get());
    lib.archive_read_support_format_tar(reader.get());
    // Entry names are made absolute under `into` after our own checks, so
    // the library's test for absolute paths stays off.
    lib.archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                         ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                         ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    // The very file that was checked, from its start (a pipe has no start to
    // seek to and is read as it comes).
    (void)::lseek(archive_fd, 0, SEEK_SET);
    if (lib.archive_read_open_fd(reader.get(), archive_fd, 64 * 1024) != ARCHIVE_OK)
        return std::unexpected(
            fmt::format("the update is not a readable archive: {}", outside_text(archive_text(lib, reader.get()))));
    archive_entry* entry = nullptr;
    for (;;) {
        if (stop.stop_requested()) return stopped();
        int next = lib.archive_read_next_header(reader.get(), &entry);
        if (next == ARCHIVE_EOF) break;
        if (next != ARCHIVE_OK)
            return std::unexpected(
                fmt::format("the update's archive is damaged: {}", outside_text(archive_text(lib, reader.get()))));
        // A copy: setting the entry's path below frees the text it points to.
        const char* entry_name = lib.archive_entry_pathname(entry);
        const std::string raw_name = entry_name ? entry_name : "";
        // Names reach logs and alerts: never raw.
        const std::string shown = outside_text(raw_name);
        std::optional<fs::path> name = contained(raw_name);
        if (!name) return std::unexpected(fmt::format("the update's archive holds a stray path: {}", shown));
        if (!plain_entry(lib, entry))
            return std::unexpected(fmt::format("the update's archive holds a special file: {}", shown));
        // Whoever runs the updater, root included, gets no set-ID or sticky
        // bits, and nobody else may change what was checked.
        lib.archive_entry_set_perm(entry, lib.archive_entry_perm(entry) & 0755);
        lib.archive_entry_set_pathname(entry, (into / *name).c_str());
        if (const char* link = lib.archive_entry_symlink(entry); link && !link_stays_inside(*name, link))
            return std::unexpected(fmt::format("the update's archive holds a link that leaves it: {}", shown));
        if (const char* hard = lib.archive_entry_hardlink(entry)) {
            std::optional<fs::path> target = contained(hard);
            if (!target) return std::unexpected(fmt::format("the update's archive holds a stray link: {}", shown));
            // A hard link to a link would carry that link's target to a
            // place where it leads elsewhere.
            struct stat linked {};
            if (::lstat((into / *target).c_str(), &linked) == 0 && S_ISLNK(linked.st_mode))
                return std::unexpected(fmt::format("the update's archive holds a hard link to a link: {}", shown));
            lib.archive_entry_set_hardlink(entry, (into / *target).c_str());
        }
        if (lib.archive_write_header(writer.get(), entry) != ARCHIVE_OK)
            return std::unexpected(write_failure(lib, writer.get(), shown));
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int read;
        while ((read = lib.archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
            if (stop.stop_requested()) return stopped();
            if (lib.archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK)
                return std::unexpected(write_failure(lib, writer.get(), shown));
        }
        if (read != ARCHIVE_EOF)
            return std::unexpected(
                fmt::format("the update's archive is damaged: {}", outside_text(archive_text(lib, reader.get()))));
        if (lib.archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
            return std::unexpected(write_failure(lib, writer.get(), shown));
    }
    if (lib.archive_write_close(writer.get()) != ARCHIVE_OK)
        return std::unexpected(write_failure(lib, writer.get(), "the last file"));
    return {};
}

// A file the bundle needs: a regular file with content, executable when a program.
std::expected<void, std::string> needed_file(const fs::path& bundle, const char* name, bool program) {
    struct stat info {};
    fs::path path = bundle / name;
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0 ||
        (program && (info.st_mode & S_IXUSR) == 0))
        return std::unexpected(
            fmt::format("the copy has no {} at Velmorant.app/{}", program ? "program" : "file", name));
    return {};
}

constexpr std::string_view staging_infix = ".update-";

std::string staging_prefix(const fs::path& bundle) {
    return "." + bundle.filename().string() + std::string(staging_infix);
}
// What copies before the nameless downloads left.
std::string download_prefix(const fs::path& bundle) { return "." + bundle.filename().string() + ".download-"; }

// Takes the lock of a leftover, without waiting; the open lock or nothing.
UniqueFd lock_leftover(const fs::path& path, bool wait) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return {};
    if (::flock(fd.get(), LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) return {};
    return fd;
}

// Reads what a child writes on `fd` until it ends or `limit` passes.
std::optional<std::string> read_until_end(int fd, std::chrono::steady_clock::time_point limit) {
    std::string text;
    char buffer[512];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd ready{fd, POLLIN, 0};
        int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return std::nullopt;
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return text;
        if (text.size() < 4096) text.append(buffer, static_cast<size_t>(got));
    }
}

}  // namespace

std::expected<void, std::string> bundle_complete(const fs::path& bundle) {
    for (auto [name, program] : {std::pair{"Contents/Info.plist", false},
                                 {"Contents/MacOS/velmorant", true},
                                 {"Contents/MacOS/velmorant-backend", true},
                                 {"Contents/Resources/server.mjs", false}})
        if (auto found = needed_file(bundle, name, program); !found) return found;
    return {};
}

std::expected<void, std::string> program_starts_as(const fs::path& bundle, std::string_view version) {
    // Generous: a loaded machine may take long to map a program's libraries.
    constexpr auto limit = std::chrono::seconds(30);
    fs::path program = bundle / "Contents" / "MacOS" / "velmorant";
    auto child = spawn_process({.program = program.native(),
                                .args = {"--version"},
                                .pipe_stdin = false,
                                .pipe_stdout = true,
                                .pipe_stderr = false});
    if (!child) return std::unexpected(fmt::format("its program does not start: {}", outside_text(child.error())));
    std::optional<std::string> said =
        read_until_end(child->stdout_read.get(), std::chrono::steady_clock::now() + limit);
    if (!said) (void)child->signal(SIGKILL);
    auto status = child->wait();
    if (!said) return std::unexpected("its program did not answer within 30 s");
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        return std::unexpected("its program does not start");
    std::string expected = fmt::format("Velmorant {}", version);
    if (trimmed(*said) != expected)
        return std::unexpected(
            fmt::format("its program says it is \"{}\", not \"{}\"", outside_text(trimmed(*said)), expected));
    return {};
}

std::expected<void, std::string> exchange_entries(const fs::path& a, const fs::path& b) {
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return {};
    return std::unexpected(std::string(std::strerror(errno)));
}

bool exchange_works_in(const fs::path& folder) {
    // Two entries of a fresh folder, swapped: the test of the very call an
    // install makes (a leftover of a kill here goes with the next start).
    auto probe = StagingFolder::create(folder / ".Velmorant.app");
    if (!probe) return false;
    std::error_code error;
    fs::create_directory(probe->path() / "a", error);
    if (!error) fs::create_directory(probe->path() / "b", error);
    return !error && exchange_entries(probe->path() / "a", probe->path() / "b").has_value();
}

std::expected<StagingFolder, std::string> StagingFolder::create(const fs::path& beside) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::string pattern = (beside.parent_path() / (staging_prefix(beside) + "XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr)
            return std::unexpected(fmt::format("could not make a folder beside {}: {}", outside_text(beside.native()),
                                               std::strerror(errno)));
        // Another copy's start may lock and remove it before this one does:
        // then a new name.
        UniqueFd lock = lock_leftover(pattern, false);
        struct stat info {};
        if (lock && ::fstat(lock.get(), &info) == 0 && info.st_nlink > 0)
            return StagingFolder(pattern, std::move(lock));
    }
    return std::unexpected(fmt::format("could not make a folder beside {}", outside_text(beside.native())));
}

StagingFolder::StagingFolder(StagingFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})), lock_(std::move(other.lock_)), kept_(other.kept_) {}

StagingFolder::~StagingFolder() {
    std::error_code ignored;
    if (!path_.empty() && !kept_) fs::remove_all(path_, ignored);
}

std::expected<void, std::string> install_bundle_archive(int archive_fd, const fs::path& bundle,
                                                        const InstallOptions& options) {
    auto staging = StagingFolder::create(bundle);
    if (!staging) return std::unexpected(staging.error());
    if (auto unpacked = unpack(archive_fd, staging->path(), options.stop); !unpacked) return unpacked;
    fs::path fresh = staging->path() / archive_root;
    if (auto complete = bundle_complete(fresh); !complete)
        return std::unexpected(fmt::format("the update is not complete: {}", complete.error()));
    if (options.stop.stop_requested()) return stopped();
    if (options.after_step) options.after_step(InstallStep::Unpacked);
    // Only the exchange keeps a bundle at the bundle's path at every instant.
    auto exchanged = options.exchange ? exchange_entries(fresh, bundle)
                                      : std::expected<void, std::string>(std::unexpect, std::strerror(ENOTSUP));
    if (!exchanged) return std::unexpected(fmt::format("could not put the new copy in place: {}", exchanged.error()));
    if (options.after_step) options.after_step(InstallStep::Swapped);
    if (!options.version.empty()) {
        if (auto starts = program_starts_as(bundle, options.version); !starts) {
            // Back to the old one, which stayed whole beside it.
            if (auto back = exchange_entries(fresh, bundle); !back) staging->keep();
            return std::unexpected(fmt::format("the new version does not start: {}", starts.error()));
        }
    }
    // The old copy stays until the new one has started once: the next start
    // finds it unlocked and removes it.
    staging->keep();
    return {};
}

std::expected<void, std::string> install_bundle_archive(const fs::path& archive, const fs::path& bundle,
                                                        const InstallOptions& options) {
    UniqueFd fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(fmt::format("could not read the update: {}", std::strerror(errno)));
    return install_bundle_archive(fd.get(), bundle, options);
}

std::vector<fs::path> install_leftovers(const fs::path& bundle) {
    std::error_code error;
    std::vector<fs::path> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(bundle.parent_path(), error)) {
        std::string name = entry.path().filename().string();
        if (name.starts_with(staging_prefix(bundle)) || name.starts_with(download_prefix(bundle)) ||
            name.starts_with(staging_prefix(".Velmorant.app")))
            left.push_back(entry.path());
    }
    return left;
}

void recover_bundle_install(const fs::path&, const std::vector<fs::path>& leftovers) {
    for (const fs::path& path : leftovers) {
        // Held by a copy that runs: its download, install or move goes on.
        UniqueFd lock = lock_leftover(path, false);
        if (!lock) continue;
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
}

std::expected<DownloadFile, std::string> DownloadFile::create_beside(const fs::path& bundle) {
    std::string pattern = (bundle.parent_path() / (download_prefix(bundle) + "XXXXXX")).string();
    UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd)
        return std::unexpected(
            fmt::format("could not make a file beside {}: {}", outside_text(bundle.native()), std::strerror(errno)));
    // Nameless from here on: no other program can put another file there.
    ::unlink(pattern.c_str());
    return DownloadFile(std::move(fd));
}

}  // namespace velmorant
