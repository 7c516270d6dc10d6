#pragma once

#include "base/semver.hpp"
#include "updater/bundle_install.hpp"
#include "updater/https_client.hpp"
#include "updater/minisign.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace velmorant {

struct AppConfig;

// Where releases are published and who signs them.
struct UpdaterSettings {
    std::vector<std::string> endpoints;   // URLs of the release manifest, tried in order
    std::string pubkey;                   // base64 text of a minisign public-key file
    bool require_signed_version = false;  // the trusted comment must name the version
};

// The settings of the configuration record's "updater" entry.
UpdaterSettings updater_settings(const AppConfig& config);

// How the updater talks to the network.
struct UpdaterOptions {
    std::chrono::seconds request_timeout{30};
    std::string ca_file;  // trusted certificates; empty is the system's store
    std::string target = "linux-x86_64";
    // The largest archive taken, declared or sent: a bundle is a few MB, so
    // this leaves room to grow while refusing a flood.
    uint64_t archive_limit = uint64_t{256} * 1024 * 1024;
    // Slower than this, a download is a stall.
    TransferFloor floor{};
};

struct UpdaterError {
    // Local: this computer's failure (writing, reading its own files), never
    // the network's; DiskFull: the disk has no room left.
    enum class Kind { NoEndpoints, ReleaseManifest, Http, DownloadRequest, Local, DiskFull, Other };
    Kind kind = Kind::Other;
    std::string text;  // one line
};

// A newer version offered by the manifest.
struct Release {
    std::string version;
    // Only notes the release's signature covers; none before the download.
    std::optional<std::string> notes;
    std::string url;        // of the archive
    std::string signature;  // base64 of its .minisig file
    std::chrono::seconds download_timeout{1800};
};

// Checks for, downloads and installs releases: the one build_updater()
// makes in the program, a stand-in in tests. Every operation blocks its
// (background) thread until done.
class Updater {
public:
    virtual ~Updater() = default;

    // A release greater than the running version, or none.
    virtual std::expected<std::optional<Release>, UpdaterError> check() = 0;
    // The archive, streamed to a nameless file beside `bundle` and kept only
    // once its signature was verified there; sets the release's notes to
    // those the signature covers.
    virtual std::expected<DownloadFile, UpdaterError> download(Release& release,
                                                               const std::filesystem::path& bundle) = 0;
    // Replaces the bundle at `bundle` with the archive's, unpacked from the
    // very file that was verified; a stop asked for before the swap leaves
    // the old one, and a new program that does not start brings it back.
    virtual std::expected<void, UpdaterError> install(const Release& release, const DownloadFile& archive,
                                                      const std::filesystem::path& bundle, std::stop_token stop) = 0;
};

// The updater for the signed releases that `settings` names, offering those
// greater than `current`; an error when it has no endpoints, an endpoint is
// not HTTPS or the key does not read.
std::expected<std::unique_ptr<Updater>, UpdaterError> build_updater(UpdaterSettings settings, SemVer current,
                                                                    UpdaterOptions options);

}  // namespace velmorant
