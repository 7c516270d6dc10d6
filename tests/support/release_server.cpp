#include "release_server.hpp"
#include "base/file_text.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace velmorant::testing {
namespace {

namespace fs = std::filesystem;

// The port from s_server's "ACCEPT 127.0.0.1:<port>" line.
std::string read_port(int fd) {
    std::string seen;
    // Gives the server twenty seconds to announce its port before the test fails.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready{fd, POLLIN, 0};
        // The short poll lets the loop recheck the deadline even when the server prints nothing.
        if (poll(&ready, 1, 200) <= 0) continue;
        char c;
        // End of file or a read error means the server went away, so waiting longer is pointless.
        if (read(fd, &c, 1) != 1) break;
        seen += c;
        size_t at = seen.find("ACCEPT 127.0.0.1:");
        if (at != std::string::npos && c == '\n') return seen.substr(at + 17, seen.size() - at - 18);
    }
    throw std::runtime_error("the test HTTPS server did not start: " + seen);
}

// Write callback for libarchive: `out` is the vector given to archive_write_open, and returning
// the full size reports that every byte was taken.
la_ssize_t append(archive*, void* out, const void* data, size_t size) {
    auto* bytes = static_cast<std::vector<uint8_t>*>(out);
    bytes->insert(bytes->end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    return static_cast<la_ssize_t>(size);
}

}  // namespace

// Kinds are tried in order: hard link, then "name -> target" symlink, then a trailing "/" folder,
// then a nonzero `type`, else a regular file. A nonzero `mode` overrides the permissions of
// whichever kind was chosen.
std::vector<uint8_t> make_tar_gz(const std::vector<ArchiveEntry>& entries) {
    std::vector<uint8_t> bytes;
    std::unique_ptr<archive, int (*)(archive*)> out(archive_write_new(), archive_write_free);
    archive_write_add_filter_gzip(out.get());
    archive_write_set_format_pax_restricted(out.get());
    // Only a write callback is given, so all output, gzip included, lands in `bytes`.
    archive_write_open(out.get(), &bytes, nullptr, append, nullptr);
    for (const ArchiveEntry& item : entries) {
        std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(), archive_entry_free);
        size_t arrow = item.name.find(" -> ");
        if (!item.hardlink.empty()) {
            archive_entry_set_pathname(entry.get(), item.name.c_str());
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_perm(entry.get(), 0644);
            archive_entry_set_hardlink(entry.get(), item.hardlink.c_str());
        } else if (arrow != std::string::npos) {
            archive_entry_set_pathname(entry.get(), item.name.substr(0, arrow).c_str());
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            // For "Resources/current -> ../Info.plist", the path is "Resources/current" and the
            // target is the text four characters past the arrow, "../Info.plist".
            archive_entry_set_symlink(entry.get(), item.name.substr(arrow + 4).c_str());
            archive_entry_set_perm(entry.get(), 0777);
        } else if (item.name.ends_with('/')) {
            archive_entry_set_pathname(entry.get(), item.name.c_str());
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            archive_entry_set_perm(entry.get(), 0755);
        } else if (item.type != 0) {
            archive_entry_set_pathname(entry.get(), item.name.c_str());
            archive_entry_set_filetype(entry.get(), item.type);
            archive_entry_set_perm(entry.get(), 0644);
            // Special files get fixed device numbers, so the archive holds a complete device
            // entry.
            archive_entry_set_rdevmajor(entry.get(), 1);
            archive_entry_set_rdevminor(entry.get(), 3);
        } else {
            archive_entry_set_pathname(entry.get(), item.name.c_str());
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_perm(entry.get(), item.executable ? 0755 : 0644);
            archive_entry_set_size(entry.get(), static_cast<la_int64_t>(item.content.size()));
        }
        if (item.mode != 0) archive_entry_set_perm(entry.get(), item.mode);
        archive_write_header(out.get(), entry.get());
        // Data is written only for a nonempty `content`, and a regular file's header size was set
        // from that same content.
        if (!item.content.empty()) archive_write_data(out.get(), item.content.data(), item.content.size());
    }
    // Closing flushes the gzip trailer into `bytes`. Returning the vector before this would give a
    // truncated archive.
    archive_write_close(out.get());
    return bytes;
}

// Folders come before their contents. The marker appears in the launcher's output, Info.plist and
// server.mjs, so a test can tell which bundle ended up installed. The launcher prints the version
// only when its first argument is --version.
std::vector<ArchiveEntry> bundle_entries(const std::string& marker, const std::string& version) {
    return {
        {"Velmorant.app/"},
        {"Velmorant.app/Contents/"},
        {"Velmorant.app/Contents/MacOS/"},
        {"Velmorant.app/Contents/MacOS/velmorant",
         "#!/bin/sh\nif [ \"$1\" = --version ]; then echo \"Velmorant " + version + "\"; else echo " + marker +
             "; fi\n",
         true},
        {"Velmorant.app/Contents/MacOS/velmorant-backend", "#!/bin/sh\n", true},
        {"Velmorant.app/Contents/Info.plist", "<plist>" + marker + "</plist>\n"},
        {"Velmorant.app/Contents/Resources/"},
        {"Velmorant.app/Contents/Resources/server.mjs", "// " + marker + "\n"},
        {"Velmorant.app/Contents/Resources/current -> ../Info.plist"},
    };
}

std::vector<uint8_t> bundle_archive(const std::string& marker, const std::string& version) {
    return make_tar_gz(bundle_entries(marker, version));
}

void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string base64_of_file(const fs::path& path) {
    // An unreadable file is encoded as empty text rather than failing.
    std::string raw = read_file(path).value_or("");
    // libsodium's encoded length counts a terminating NUL.
    std::string text(sodium_base64_ENCODED_LEN(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating NUL
    return text;
}

// The child writes straight to the test's own output, with no pipes. A failed ASSERT returns only
// from this function, so callers carry on after it.
void run_program(const std::string& program, const std::vector<std::string>& args) {
    auto child = spawn_process(
        {.program = program, .args = args, .pipe_stdin = false, .pipe_stdout = false, .pipe_stderr = false});
    ASSERT_TRUE(child.has_value()) << program << ": " << child.error();
    auto status = child->wait();
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << program << " failed";
}

// site_ is built from temp_, which works because temp_ is declared before it and so already
// exists.
ReleaseServer::ReleaseServer(Serving serving) : site_(temp_.path() / "site") {
    fs::create_directories(site_);
    fs::path keys = temp_.path();
    // The IP subjectAltName lets TLS name checks pass for URLs that use 127.0.0.1.
    run_program("/usr/bin/openssl",
                {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                 (keys / "key.pem").string(), "-out", (keys / "cert.pem").string(), "-days", "1", "-subj",
                 "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    // -W makes a key without a password, so later signing needs no input.
    run_program("/usr/bin/minisign",
                {"-G", "-W", "-q", "-p", (keys / "minisign.pub").string(), "-s", (keys / "minisign.key").string()});
    // The public key handed to updaters is the base64 of the whole key file.
    public_key_ = base64_of_file(keys / "minisign.pub");
    // s_server serves files from its working folder, as bodies (-WWW) or as
    // whole answers, status and headers included (-HTTP); exec keeps the PID.
    std::string mode = serving == Serving::Files ? "-WWW" : "-HTTP";
    // The positional parameters are $1 site folder, $2 certificate, $3 key and $4 serving mode;
    // "sh" fills $0. Port 0 lets the system choose, which is why the port must be read back.
    std::string script =
        "cd \"$1\" && exec /usr/bin/openssl s_server \"$4\" "
        "-accept 127.0.0.1:0 -cert \"$2\" -key \"$3\"";
    auto server = spawn_process(
        {.program = "/bin/sh",
         .args = {"-c", script, "sh", site_.string(), (keys / "cert.pem").string(), (keys / "key.pem").string(), mode},
         .pipe_stdin = true,
         .pipe_stdout = true,
         .pipe_stderr = false,
         // Should the test die abruptly (a sanitizer's report), the server
         // goes with it instead of holding ctest's output open until the
         // test's time-out.
         .end_with_us = true});
    if (!server) throw std::runtime_error(server.error());
    server_ = std::move(*server);
    // Throws if no port is announced, and the constructor fails with it.
    port_ = read_port(server_.stdout_read.get());
}

ReleaseServer::~ReleaseServer() {
    (void)server_.signal(SIGTERM);
    (void)server_.wait();
}

std::string ReleaseServer::url(const std::string& name) const {
    return fmt::format("https://127.0.0.1:{}/{}", port_, name);
}

void ReleaseServer::publish(const std::string& name, const std::vector<uint8_t>& bytes) const {
    write_bytes(site_ / name, bytes);
}

// minisign writes "<name>.minisig" beside the file in the site, so the signature is served too.
// The returned text is that file in base64.
std::string ReleaseServer::sign(const std::string& name, const std::string& comment, bool legacy) const {
    std::vector<std::string> args = {
        "-S", "-q", "-s", (temp_.path() / "minisign.key").string(), "-m", (site_ / name).string(), "-t", comment};
    if (legacy) args.emplace_back("-l");
    run_program("/usr/bin/minisign", args);
    return base64_of_file(site_ / (name + ".minisig"));
}

// Only a linux-x86_64 entry is offered, and its URL points at this server.
void ReleaseServer::publish_manifest(const std::string& version, const std::string& archive,
                                     const std::string& signature, const std::string& notes) const {
    nlohmann::json manifest = {
        {"version", version},
        {"notes", notes},
        {"pub_date", "2026-12-01T10:00:00Z"},
        {"platforms", {{"linux-x86_64", {{"url", url(archive)}, {"signature", signature}}}}},
    };
    std::string text = manifest.dump();
    // Republishing overwrites the previous manifest.
    publish("latest.json", std::vector<uint8_t>(text.begin(), text.end()));
}

UpdaterSettings ReleaseServer::settings(bool require_signed_version) const {
    return {.endpoints = {url("latest.json")}, .pubkey = public_key_, .require_signed_version = require_signed_version};
}

// Pointing the CA file at the self-signed certificate is what lets the updater accept this server.
UpdaterOptions ReleaseServer::options() const {
    return {.request_timeout = std::chrono::seconds(30), .ca_file = (temp_.path() / "cert.pem").string()};
}

}  // namespace velmorant::testing
