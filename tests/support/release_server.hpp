#pragma once

// A throw-away release site for updater tests: an HTTPS server on 127.0.0.1
// with a certificate made at test time, a minisign key pair made at test
// time, and helpers that publish archives, signatures and manifests.

#include "base/child_process.hpp"
#include "temp_folder.hpp"
#include "updater/updater.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace velmorant::testing {

// Builds a gzip tar in memory. Entries: a folder ends in "/", a symbolic
// link is "name -> target", anything else is a file with `content`, unless
// `type` names another kind (AE_IFCHR, AE_IFIFO, ...). `mode`, when set,
// gives the permission bits, set-ID bits included.
struct ArchiveEntry {
    std::string name;
    std::string content{};
    bool executable = false;
    unsigned type = 0;
    unsigned mode = 0;
    std::string hardlink{};  // set: a hard link to this earlier entry
};
std::vector<uint8_t> make_tar_gz(const std::vector<ArchiveEntry>& entries);
// A complete bundle archive whose program prints `marker`, or
// "Velmorant <version>" when asked with --version.
std::vector<uint8_t> bundle_archive(const std::string& marker, const std::string& version = "0.1.24");
// The entries of that archive.
std::vector<ArchiveEntry> bundle_entries(const std::string& marker, const std::string& version = "0.1.24");
// Writes `bytes` to `path`.
void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

class ReleaseServer {
public:
    // Files: each file is an answer's body. Answers: each file is a whole
    // answer, status line and headers included.
    enum class Serving { Files, Answers };
    explicit ReleaseServer(Serving serving = Serving::Files);
    ~ReleaseServer();
    ReleaseServer(const ReleaseServer&) = delete;
    ReleaseServer& operator=(const ReleaseServer&) = delete;

    std::string url(const std::string& name) const;
    // `url` with its host "127.0.0.1" replaced by `host`.
    static std::string replace_host(std::string url, const std::string& host) {
        return url.replace(url.find("127.0.0.1"), 9, host);
    }
    const std::filesystem::path& folder() const { return site_; }

    // Writes `bytes` under `name` in the site.
    void publish(const std::string& name, const std::vector<uint8_t>& bytes) const;
    // The base64 text of a .minisig file for `name` with `comment` trusted;
    // `legacy` signs the content itself rather than its hash.
    std::string sign(const std::string& name, const std::string& comment, bool legacy = false) const;
    // Publishes "latest.json" offering `version` as archive `archive`.
    void publish_manifest(const std::string& version, const std::string& archive, const std::string& signature,
                          const std::string& notes = "Faster search.") const;

    // Settings and options for an updater that trusts this server.
    UpdaterSettings settings(bool require_signed_version = true) const;
    UpdaterOptions options() const;

    const std::string& public_key() const { return public_key_; }  // base64 of the key file
    std::filesystem::path secret_key() const { return temp_.path() / "minisign.key"; }

private:
    TempFolder temp_;
    std::filesystem::path site_;
    std::string public_key_;
    std::string port_;
    ChildProcess server_;
};

// The base64 text of a whole file.
std::string base64_of_file(const std::filesystem::path& path);
// Runs a program to its end; fails the test unless it exits 0.
void run_program(const std::string& program, const std::vector<std::string>& args);

}  // namespace velmorant::testing
