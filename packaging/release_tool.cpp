// Checks a release the way every copy will take it, then writes its manifest:
//   release_tool <archive> <signature file> <version> <archive URL> <notes>
//                <publication date> <manifest to write> [<public key, base64 of its file>]
// The signature must hold against the public key (by default the one the
// program trusts) and name the version; the archive must install over a
// bundle with the program's own installer, and its Info.plist and its
// program (run with --version) must both say that version. Exits 1, writing
// nothing, when any of that fails.

#include "base/file_text.hpp"
#include "base/semver.hpp"
#include "config/app_context.hpp"
#include "update/system_programs.hpp"
#include "updater/bundle_install.hpp"
#include "updater/minisign.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <cstdlib>
#include <fstream>

namespace velmorant {
namespace {

namespace fs = std::filesystem;

std::string base64(const std::string& raw) {
    std::string text(sodium_base64_ENCODED_LEN(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating NUL
    return text;
}

// A folder removed with what it holds.
struct ScratchFolder {
    fs::path path;
    ~ScratchFolder() {
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
};

std::expected<void, std::string> installs_as(const fs::path& archive, const std::string& version) {
    std::string pattern = (fs::temp_directory_path() / "velmorant-release-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return std::unexpected("could not make a scratch folder");
    ScratchFolder scratch{pattern};
    fs::path bundle = scratch.path / "Velmorant.app";
    fs::create_directories(bundle / "Contents");  // the copy the release replaces
    // The installer starts the new program and asks its version, as every
    // copy will.
    if (auto installed = install_bundle_archive(archive, bundle,
                                                {.stop = {}, .exchange = true, .version = version, .after_step = {}});
        !installed)
        return std::unexpected(fmt::format("the installer refuses the archive: {}", installed.error()));
    std::optional<std::string> installed_version = installed_bundle_version(bundle);
    if (installed_version != version)
        return std::unexpected(
            fmt::format("the archive's bundle is version {}, not {}", installed_version.value_or("(none)"), version));
    return {};
}

std::expected<void, std::string> release(int argc, char** argv) {
    if (argc != 8 && argc != 9)
        return std::unexpected(
            "usage: release_tool <archive> <signature file> <version> <archive URL> <notes> "
            "<publication date> <manifest> [<public key>]");
    const fs::path archive = argv[1];
    const std::string version = argv[3], url = argv[4], notes = argv[5], date = argv[6];
    const fs::path manifest_path = argv[7];
    if (!SemVer::parse(version)) return std::unexpected(fmt::format("{} is not a version", version));
    if (!url.starts_with("https://")) return std::unexpected(fmt::format("{} is not an HTTPS address", url));
    auto key = parse_minisign_key(argc == 9 ? std::string_view(argv[8]) : update_public_key);
    if (!key) return std::unexpected(key.error());
    auto signature_file = read_file(argv[2]);
    if (!signature_file) return std::unexpected(fmt::format("could not read {}", argv[2]));
    std::string signature = base64(*signature_file);
    auto comment = verify_minisign_file(*key, archive, signature);
    if (!comment) return std::unexpected(comment.error());
    if (!trusted_comment_names_version(*comment, version))
        return std::unexpected(fmt::format("the signature does not name version {}", version));
    if (auto installs = installs_as(archive, version); !installs) return installs;

    nlohmann::ordered_json manifest = {
        {"version", version},
        {"notes", notes},
        {"pub_date", date},
        {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}},
    };
    std::ofstream out(manifest_path, std::ios::binary | std::ios::trunc);
    out << manifest.dump(2) << '\n';
    if (!out.flush()) return std::unexpected(fmt::format("could not write {}", manifest_path.string()));
    return {};
}

}  // namespace
}  // namespace velmorant

int main(int argc, char** argv) {
    auto done = velmorant::release(argc, argv);
    if (done) return 0;
    fmt::print(stderr, "release: {}\n", done.error());
    return 1;
}
