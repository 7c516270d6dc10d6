/*
 * Installs an application update by unpacking a gzip tar into a hidden staging folder beside the
 * running bundle, checking the result and swapping it in. install_bundle_archive drives the steps
 * in order: StagingFolder::create, then unpack, then check_shape, then exchange or two_renames.
 * unpack filters every entry through contained, plain_entry and link_stays_inside before
 * libarchive writes it. The staging folder's destructor deletes whatever ends up in it, including
 * the old bundle after a swap. install_leftovers and recover_bundle_install clean up after a
 * process that ended mid-install, and DownloadFile owns the hidden file a download is written to.
 */
#include "runtime/bundle_install.hpp"

#include "runtime/archive_library.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <utility>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace velmorant {
namespace {

namespace fs = std::filesystem;

// The one top-level folder every entry must sit under, and the unpacked bundle's name inside the
// staging folder.
constexpr std::string_view archive_root = "Velmorant.app";

// A fresh folder beside the bundle, removed with all it holds at the end.
class StagingFolder {
public:
    static std::expected<StagingFolder, std::string> create(const fs::path& beside) {
        // For a bundle at /Apps/Velmorant.app the pattern is /Apps/.Velmorant.app.update-XXXXXX;
        // mkdtemp creates the folder and rewrites the X's in place, so the string becomes its
        // path.
        std::string pattern = (beside.parent_path() / ("." + beside.filename().string() + ".update-XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr)
            return std::unexpected(fmt::format("could not make a folder beside {}", beside.string()));
        return StagingFolder(pattern);
    }
    // The moved-from object gets an empty path, so only one owner ever deletes the folder.
    StagingFolder(StagingFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    StagingFolder& operator=(StagingFolder&&) = delete;
    ~StagingFolder() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    explicit StagingFolder(fs::path path) : path_(std::move(path)) {}
    fs::path path_;
};

// A relative path that stays inside the archive's root folder, or nothing.
std::optional<fs::path> contained(std::string_view name) {
    // Components are checked one by one: any ".." refuses the whole name rather than being
    // resolved, and "." and the empty component left by a trailing slash are dropped. So
    // "Velmorant.app/./bin/" becomes "Velmorant.app/bin", while "Velmorant.app/../etc" and
    // "/Velmorant.app/x" give nothing.
    fs::path path(name);
    if (name.empty() || path.is_absolute()) return std::nullopt;
    fs::path normal;
    for (const fs::path& part : path) {
        if (part == "..") return std::nullopt;
        if (part == "." || part.empty()) continue;
        normal /= part;
    }
    // A name made only of dots and slashes normalises to empty, and a name under any other
    // top-level folder is refused.
    if (normal.empty() || *normal.begin() != archive_root) return std::nullopt;
    return normal;
}

// Whether a symbolic link at `entry` pointing at `target` stays inside the root.
bool link_stays_inside(const fs::path& entry, std::string_view target) {
    if (target.empty() || fs::path(target).is_absolute()) return false;
    // depth counts the folders above the link, the root included, and ".." may climb only while
    // the root remains. For Velmorant.app/a/link depth starts at 2: "../b" drops it to 1 and
    // passes, but "../../x" reaches 0 and is refused.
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
    // A hard link passes whatever type it reports; unpack checks its target separately with
    // contained().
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

std::expected<void, std::string> unpack(const fs::path& archive_file, const fs::path& into,
                                        const std::stop_token& stop) {
    const auto& loaded = archive_library();
    if (!loaded) return std::unexpected(loaded.error());
    const ArchiveLibrary& lib = *loaded;
    // Both handles are freed through the loaded library's own functions on every return, early
    // ones included.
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
    if (lib.archive_read_open_filename(reader.get(), archive_file.c_str(), 64 * 1024) != ARCHIVE_OK)
        return std::unexpected(
            fmt::format("the update is not a readable archive: {}", archive_text(lib, reader.get())));
    archive_entry* entry = nullptr;
    for (;;) {
        // A stop is honoured before every entry and every data block; whatever was written so far
        // goes with the staging folder.
        if (stop.stop_requested()) return stopped();
        int next = lib.archive_read_next_header(reader.get(), &entry);
        if (next == ARCHIVE_EOF) break;
        // Anything other than ARCHIVE_OK, warnings included, ends the install.
        if (next != ARCHIVE_OK)
            return std::unexpected(fmt::format("the update's archive is damaged: {}", archive_text(lib, reader.get())));
        // A copy: setting the entry's path below frees the text it points to.
        const char* entry_name = lib.archive_entry_pathname(entry);
        const std::string raw_name = entry_name ? entry_name : "";
        std::optional<fs::path> name = contained(raw_name);
        if (!name) return std::unexpected(fmt::format("the update's archive holds a stray path: {}", raw_name));
        if (!plain_entry(lib, entry))
            return std::unexpected(fmt::format("the update's archive holds a special file: {}", raw_name));
        // Whoever runs the updater, root included, gets no set-ID or sticky bits.
        lib.archive_entry_set_perm(entry, lib.archive_entry_perm(entry) & 0777);
        // From here on the entry carries an absolute path under the staging folder, while name
        // keeps the checked relative path for the link tests.
        lib.archive_entry_set_pathname(entry, (into / *name).c_str());
        if (const char* link = lib.archive_entry_symlink(entry); link && !link_stays_inside(*name, link))
            return std::unexpected(fmt::format("the update's archive holds a link that leaves it: {}", raw_name));
        // A hard link's target is an archive path, so it gets the same containment test as entry
        // names and is rebased under `into` in the same way.
        if (const char* hard = lib.archive_entry_hardlink(entry)) {
            std::optional<fs::path> target = contained(hard);
            if (!target) return std::unexpected(fmt::format("the update's archive holds a stray link: {}", raw_name));
            lib.archive_entry_set_hardlink(entry, (into / *target).c_str());
        }
        if (lib.archive_write_header(writer.get(), entry) != ARCHIVE_OK)
            return std::unexpected(fmt::format("could not unpack {}: {}", raw_name, archive_text(lib, writer.get())));
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int read;
        while ((read = lib.archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
            if (stop.stop_requested()) return stopped();
            if (lib.archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK)
                return std::unexpected(
                    fmt::format("could not unpack {}: {}", raw_name, archive_text(lib, writer.get())));
        }
        if (read != ARCHIVE_EOF)
            return std::unexpected(fmt::format("the update's archive is damaged: {}", archive_text(lib, reader.get())));
        if (lib.archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
            return std::unexpected(fmt::format("could not unpack {}: {}", raw_name, archive_text(lib, writer.get())));
    }
    // The writer is closed explicitly so that a failure at close fails the install.
    if (lib.archive_write_close(writer.get()) != ARCHIVE_OK)
        return std::unexpected(fmt::format("could not finish unpacking: {}", archive_text(lib, writer.get())));
    return {};
}

// A bundle holds its program and its Info.plist.
std::expected<void, std::string> check_shape(const fs::path& bundle) {
    struct stat program {};
    fs::path program_path = bundle / "Contents" / "MacOS" / "velmorant";
    // lstat rather than stat: a symbolic link in place of the program does not count, and the
    // owner's execute bit must be set.
    if (lstat(program_path.c_str(), &program) != 0 || !S_ISREG(program.st_mode) || (program.st_mode & S_IXUSR) == 0)
        return std::unexpected("the update holds no program at Velmorant.app/Contents/MacOS/velmorant");
    std::error_code error;
    // symlink_status likewise makes a link named Info.plist fail the test; an error yields a
    // status that is not a regular file.
    if (!fs::is_regular_file(fs::symlink_status(bundle / "Contents" / "Info.plist", error)))
        return std::unexpected("the update holds no Velmorant.app/Contents/Info.plist");
    return {};
}

// Both names stay taken at every instant: the exchange is one step.
std::expected<bool, std::string> exchange(const fs::path& fresh, const fs::path& bundle) {
    // The exchange needs both paths to exist; afterwards the old bundle sits at `fresh`, inside
    // the staging folder.
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, bundle.c_str(), RENAME_EXCHANGE) == 0) return true;
    // False tells the caller to fall back to the two renames; any other errno is a real failure.
    if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) return false;  // not on this filesystem
    return std::unexpected(fmt::format("could not put the new copy in place: {}", std::strerror(errno)));
}

// Filesystems without the exchange: the old copy goes aside, then the new
// one takes its name. Ending between the two leaves no bundle, which
// recover_bundle_install() puts back.
std::expected<void, std::string> two_renames(const fs::path& fresh, const fs::path& bundle,
                                             const fs::path& set_aside, const InstallOptions& options) {
    std::error_code error;
    fs::rename(bundle, set_aside, error);
    if (error) return std::unexpected(fmt::format("could not move the running copy aside: {}", error.message()));
    // The hook runs while no bundle exists at all, the state that recover_bundle_install repairs.
    if (options.after_step) options.after_step(InstallStep::SetAside);
    fs::rename(fresh, bundle, error);
    if (!error) return {};
    std::error_code ignored;
    // The second rename failed, so the old copy is moved back as a best effort before the error is
    // reported.
    fs::rename(set_aside, bundle, ignored);
    return std::unexpected(fmt::format("could not put the new copy in place: {}", error.message()));
}

// install_leftovers finds the staging folders and download files by these prefixes.
std::string staging_prefix(const fs::path& bundle) { return "." + bundle.filename().string() + ".update-"; }
std::string download_prefix(const fs::path& bundle) { return "." + bundle.filename().string() + ".download-"; }

}  // namespace

std::expected<void, std::string> install_bundle_archive(const fs::path& archive, const fs::path& bundle,
                                                        const InstallOptions& options) {
    auto staging = StagingFolder::create(bundle);
    if (!staging) return std::unexpected(staging.error());
    if (auto unpacked = unpack(archive, staging->path(), options.stop); !unpacked) return unpacked;
    fs::path fresh = staging->path() / archive_root;
    if (auto shape = check_shape(fresh); !shape) return shape;
    if (options.stop.stop_requested()) return stopped();
    if (options.after_step) options.after_step(InstallStep::Unpacked);
    // With options.exchange false nothing is tried, and false selects the two renames, just as an
    // unsupported filesystem does.
    auto exchanged = options.exchange ? exchange(fresh, bundle) : false;
    if (!exchanged) return std::unexpected(exchanged.error());
    if (!*exchanged) {
        // The old bundle is parked at <staging>/previous, the first place recover_bundle_install
        // looks.
        if (auto renamed = two_renames(fresh, bundle, staging->path() / "previous", options); !renamed) return renamed;
    }
    if (options.after_step) options.after_step(InstallStep::Swapped);
    return {};  // the staging folder goes, with the old copy in it
}

std::vector<fs::path> install_leftovers(const fs::path& bundle) {
    std::error_code error;
    std::vector<fs::path> left;
    // On error the iterator is the end iterator, so an unreadable parent folder gives an empty
    // list.
    for (const fs::directory_entry& entry : fs::directory_iterator(bundle.parent_path(), error)) {
        std::string name = entry.path().filename().string();
        if (name.starts_with(staging_prefix(bundle)) || name.starts_with(download_prefix(bundle)))
            left.push_back(entry.path());
    }
    return left;
}

void recover_bundle_install(const fs::path& bundle, const std::vector<fs::path>& leftovers) {
    for (const fs::path& path : leftovers) {
        std::error_code ignored;
        // Ended between the two renames: the old copy is whole, the new one
        // may be too; the old one comes back, as the install never finished.
        for (const fs::path& candidate : {path / "previous", path / std::string(archive_root)}) {
            // Nothing is moved onto an existing bundle; a candidate is used only if check_shape
            // accepts it.
            if (fs::exists(fs::symlink_status(bundle, ignored))) break;
            if (check_shape(candidate)) fs::rename(candidate, bundle, ignored);
        }
        // Every leftover is deleted whether or not something was restored from it; a download file
        // has neither candidate and is simply removed.
        fs::remove_all(path, ignored);
    }
}

std::expected<DownloadFile, std::string> DownloadFile::create_beside(const fs::path& bundle) {
    std::string pattern = (bundle.parent_path() / (download_prefix(bundle) + "XXXXXX")).string();
    // mkostemp creates and opens the file, rewriting the X's with its name; O_CLOEXEC keeps the
    // descriptor out of programs this process starts.
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(fmt::format("could not make a file beside {}: {}", bundle.string(), std::strerror(errno)));
    return DownloadFile(pattern, fd);
}

DownloadFile::DownloadFile(DownloadFile&& other) noexcept
    : path_(std::exchange(other.path_, {})), fd_(std::exchange(other.fd_, -1)) {}

DownloadFile& DownloadFile::operator=(DownloadFile&& other) noexcept {
    if (this != &other) {
        // The file this object held is closed and deleted before it takes over the other's.
        remove();
        path_ = std::exchange(other.path_, {});
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

DownloadFile::~DownloadFile() { remove(); }

void DownloadFile::close_for_writing() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void DownloadFile::remove() {
    close_for_writing();
    // The path is cleared so that the file is unlinked at most once.
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
}

}  // namespace velmorant
