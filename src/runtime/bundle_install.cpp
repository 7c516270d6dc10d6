#include "runtime/bundle_install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <memory>
#include <optional>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

namespace velmorant {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view archive_root = "Velmorant.app";

struct ReaderDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriterDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};

// A fresh folder beside the bundle, removed with all it holds at the end.
class StagingFolder {
public:
    static std::expected<StagingFolder, std::string> create(const fs::path& beside) {
        std::string pattern = (beside.parent_path() / ("." + beside.filename().string() + ".update-XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr)
            return std::unexpected(fmt::format("could not make a folder beside {}", beside.string()));
        return StagingFolder(pattern);
    }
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

std::string archive_text(archive* a) {
    const char* text = archive_error_string(a);
    return text ? text : "unknown archive error";
}

std::expected<void, std::string> unpack(std::span<const uint8_t> bytes, const fs::path& into) {
    std::unique_ptr<archive, ReaderDeleter> reader(archive_read_new());
    std::unique_ptr<archive, WriterDeleter> writer(archive_write_disk_new());
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    // Entry names are made absolute under `into` after our own checks, so
    // the library's test for absolute paths stays off.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
        return std::unexpected(fmt::format("the update is not a readable archive: {}", archive_text(reader.get())));
    archive_entry* entry = nullptr;
    for (;;) {
        int next = archive_read_next_header(reader.get(), &entry);
        if (next == ARCHIVE_EOF) break;
        if (next != ARCHIVE_OK)
            return std::unexpected(fmt::format("the update's archive is damaged: {}", archive_text(reader.get())));
        // A copy: setting the entry's path below frees the text it points to.
        const char* entry_name = archive_entry_pathname(entry);
        const std::string raw_name = entry_name ? entry_name : "";
        std::optional<fs::path> name = contained(raw_name);
        if (!name) return std::unexpected(fmt::format("the update's archive holds a stray path: {}", raw_name));
        archive_entry_set_pathname(entry, (into / *name).c_str());
        if (const char* link = archive_entry_symlink(entry); link && !link_stays_inside(*name, link))
            return std::unexpected(fmt::format("the update's archive holds a link that leaves it: {}", raw_name));
        if (const char* hard = archive_entry_hardlink(entry)) {
            std::optional<fs::path> target = contained(hard);
            if (!target) return std::unexpected(fmt::format("the update's archive holds a stray link: {}", raw_name));
            archive_entry_set_hardlink(entry, (into / *target).c_str());
        }
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
            return std::unexpected(fmt::format("could not unpack {}: {}", raw_name, archive_text(writer.get())));
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int read;
        while ((read = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
            if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK)
                return std::unexpected(fmt::format("could not unpack {}: {}", raw_name, archive_text(writer.get())));
        }
        if (read != ARCHIVE_EOF)
            return std::unexpected(fmt::format("the update's archive is damaged: {}", archive_text(reader.get())));
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
            return std::unexpected(fmt::format("could not unpack {}: {}", raw_name, archive_text(writer.get())));
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        return std::unexpected(fmt::format("could not finish unpacking: {}", archive_text(writer.get())));
    return {};
}

// A bundle holds its program and its Info.plist.
std::expected<void, std::string> check_shape(const fs::path& bundle) {
    struct stat program {};
    fs::path program_path = bundle / "Contents" / "MacOS" / "velmorant";
    if (lstat(program_path.c_str(), &program) != 0 || !S_ISREG(program.st_mode) || (program.st_mode & S_IXUSR) == 0)
        return std::unexpected("the update holds no program at Velmorant.app/Contents/MacOS/velmorant");
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(bundle / "Contents" / "Info.plist", error)))
        return std::unexpected("the update holds no Velmorant.app/Contents/Info.plist");
    return {};
}

std::expected<void, std::string> swap_in(const fs::path& fresh, const fs::path& bundle, const fs::path& set_aside) {
    std::error_code error;
    fs::rename(bundle, set_aside, error);
    if (error) return std::unexpected(fmt::format("could not move the running copy aside: {}", error.message()));
    fs::rename(fresh, bundle, error);
    if (!error) return {};
    std::error_code ignored;
    fs::rename(set_aside, bundle, ignored);
    return std::unexpected(fmt::format("could not put the new copy in place: {}", error.message()));
}

}  // namespace

std::expected<void, std::string> install_bundle_archive(std::span<const uint8_t> archive,
                                                        const fs::path& bundle) {
    auto staging = StagingFolder::create(bundle);
    if (!staging) return std::unexpected(staging.error());
    if (auto unpacked = unpack(archive, staging->path()); !unpacked) return unpacked;
    fs::path fresh = staging->path() / archive_root;
    if (auto shape = check_shape(fresh); !shape) return shape;
    return swap_in(fresh, bundle, staging->path() / "previous");
}

}  // namespace velmorant
