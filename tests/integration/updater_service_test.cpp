// The updater service against a real HTTPS release site with real minisign
// signatures, and installation of real archives over a bundle on disk.

#include "updater/updater.hpp"

#include "updater/https_client.hpp"

#include "../support/release_server.hpp"

#include <gtest/gtest.h>

#include <archive_entry.h>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sodium.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "base/unique_fd.hpp"

namespace velmorant {
namespace {

namespace fs = std::filesystem;
using testing::ReleaseServer;
using Kind = UpdaterError::Kind;

// Every updater these tests build compares releases against this running version, so a release is
// offered only when its version is greater than 0.1.23.
const SemVer running = *SemVer::parse("0.1.23");

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, which then
// fails the comparisons that use it.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The process's peak resident memory since the last reset_peak_memory(), in KiB.
long peak_memory_kib() {
    // The kernel reports the high-water mark of resident memory on a line such as "VmHWM:   12345
    // kB"; substr(6) drops the label, and stol skips the spaces and stops at " kB", which gives
    // 12345.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    // Without such a line (for example, no procfs), -1 is returned, and a difference taken from it
    // means nothing.
    return -1;
}
// Writing 5 to clear_refs is the Linux way to reset the peak resident size to the current one, so
// a later VmHWM reading shows only what grew after this call.
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// What the file open at `fd` holds, from its start.
std::string held_by(int fd) {
    // pread reads at an explicit offset, here the number of bytes already held, so the text always
    // starts at byte 0 and the descriptor's own offset stays where the writer left it.
    std::string text;
    char buffer[4096];
    // The loop stops at end of file (0) or on an error (-1); on an error, whatever was read so far
    // is returned.
    for (ssize_t got; (got = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0;)
        text.append(buffer, static_cast<size_t>(got));
    return text;
}

// A download's file holding `bytes`, as the updater leaves it.
DownloadFile download_file(const fs::path& beside, const std::vector<uint8_t>& bytes) {
    // The file is made the same way the updater makes its own downloads, so install tests start
    // from the same kind of handle that a real download gives.
    auto file = DownloadFile::create_beside(beside / "Velmorant.app");
    EXPECT_TRUE(file.has_value());
    // pwrite at offset 0 leaves the descriptor's offset untouched, which matches how held_by reads
    // it back.
    EXPECT_EQ(::pwrite(file->fd(), bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    return std::move(*file);
}

std::string base64_text(const std::string& raw) {
    // The encoded length that libsodium reports counts a terminating NUL; for example, 3 raw bytes
    // give 4 characters plus the NUL, so the buffer holds 5.
    std::string text(sodium_base64_ENCODED_LEN(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // Drops that NUL, so 5 becomes 4 and the text is only the base64 characters.
    text.resize(text.size() - 1);
    return text;
}

// Each test gets its own release server and its own download folder, so files published or left
// over by one test never reach another.
class UpdaterService : public ::testing::Test {
protected:
    // Publishes a signed release and answers an updater for it.
    std::unique_ptr<Updater> publish(const std::string& version, const std::string& comment, bool legacy = false,
                                     bool require_signed_version = true) {
        // The archive is published first and then signed under its published name with the given
        // trusted comment; legacy picks the older signature form, and the manifest carries the
        // signature.
        server.publish("Velmorant.app.tar.gz", archive);
        server.publish_manifest(version, "Velmorant.app.tar.gz", server.sign("Velmorant.app.tar.gz", comment, legacy));
        // require_signed_version goes into the settings, so the updater refuses a signature whose
        // trusted comment does not name the release's version.
        auto updater = build_updater(server.settings(require_signed_version), running, server.options());
        EXPECT_TRUE(updater.has_value()) << updater.error().text;
        return std::move(*updater);
    }

    // Downloads go beside this bundle, which need not exist.
    std::expected<std::string, UpdaterError> download(Updater& updater, Release release) {
        // The bundle path is only where downloads go; its folder is the fixture's download folder,
        // and the caller gets the downloaded bytes rather than the file.
        auto file = updater.download(release, downloads.path() / "Velmorant.app");
        if (!file) return std::unexpected(file.error());
        return held_by(file->fd());
    }
    // Files left where downloads go.
    size_t left_over() {
        // Counts every entry in the download folder, so any named file a download leaves behind
        // makes this non-zero.
        return static_cast<size_t>(std::distance(fs::directory_iterator(downloads.path()), fs::directory_iterator()));
    }

    ReleaseServer server;
    testing::TempFolder downloads;
    std::vector<uint8_t> archive = testing::bundle_archive("new");
};

TEST_F(UpdaterService, DownloadsAVerifiedNewerReleaseInBothSignatureForms) {
    // Both signature forms run in one fixture; each pass publishes and signs again, so the second
    // pass is not served the first pass's signature.
    for (bool legacy : {false, true}) {
        std::unique_ptr<Updater> updater =
            publish("0.1.24", "timestamp:1\tfile:Velmorant.app.tar.gz\tversion:0.1.24", legacy);
        auto release = updater->check();
        ASSERT_TRUE(release.has_value()) << release.error().text;
        ASSERT_TRUE(release->has_value());
        EXPECT_EQ((*release)->version, "0.1.24");
        // Notes are filled in only once a download has verified the signature that carries them,
        // as the manifest test further down shows.
        EXPECT_EQ((*release)->notes, std::nullopt);  // the manifest's are not signed
        auto file = updater->download(**release, downloads.path() / "Velmorant.app");
        ASSERT_TRUE(file.has_value()) << file.error().text;
        // Nameless: nothing beside the bundle could be put in its place.
        EXPECT_EQ(left_over(), 0u);
        // The verified file holds exactly the bytes that were published, read from its start.
        EXPECT_EQ(held_by(file->fd()), std::string(archive.begin(), archive.end()));
    }
    EXPECT_EQ(left_over(), 0u);  // each file goes with its holder
}

TEST_F(UpdaterService, OnlyAGreaterVersionIsAnUpdate) {
    // None of these is greater than 0.1.23: an equal version; 0.1.9, because 9 < 23 when parts are
    // compared as numbers, not as text; a pre-release of the same version, which ranks below the
    // release; and 0.0.99.
    for (std::string version : {"0.1.23", "0.1.9", "0.1.23-beta.1", "0.0.99"}) {
        auto release = publish(version, "version:" + version)->check();
        ASSERT_TRUE(release.has_value()) << release.error().text;
        EXPECT_FALSE(release->has_value()) << version;
    }
    // A greater minor part is an update whatever the patch part is.
    auto release = publish("0.2.0", "version:0.2.0")->check();
    ASSERT_TRUE(release.has_value() && release->has_value());
}

TEST_F(UpdaterService, RefusesArchivesWhoseSignatureDoesNotHold) {
    // Signed, then replaced: the content no longer matches.
    std::unique_ptr<Updater> updater = publish("0.1.24", "version:0.1.24");
    // The archive is replaced after signing while the manifest keeps the old signature, so the
    // check still finds the release and only the download detects the mismatch.
    server.publish("Velmorant.app.tar.gz", testing::bundle_archive("tampered"));
    auto release = updater->check();
    ASSERT_TRUE(release && *release);
    auto bytes = download(*updater, **release);
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(bytes.error().kind, Kind::Other);
    EXPECT_EQ(bytes.error().text, "the update's signature does not match its contents");

    // A trusted comment that was changed after signing.
    updater = publish("0.1.24", "version:0.1.24");
    // The .minisig file holds its trusted comment as plain text, so editing it keeps the file
    // readable while breaking the signature over that comment.
    std::string minisig = read_file(server.folder() / "Velmorant.app.tar.gz.minisig");
    // 14 is the length of "version:0.1.24" (8 characters of label plus 6 of version).
    minisig.replace(minisig.find("version:0.1.24"), 14, "version:0.1.25");
    std::ofstream(server.folder() / "forged.minisig") << minisig;
    Release forged = **updater->check();
    // Only the signature is swapped; the archive is still the one signed, so the file check passes
    // and the failure comes from the comment.
    forged.signature = testing::base64_of_file(server.folder() / "forged.minisig");
    bytes = download(*updater, forged);
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(bytes.error().text, "the update's trusted comment does not match its signature");
    // Both refused downloads leave no file where downloads go.
    EXPECT_EQ(left_over(), 0u);  // a refused download leaves nothing
}

TEST_F(UpdaterService, RequiresTheSignedVersionWhenAsked) {
    // Each case gives a trusted comment, whether the version is required, and whether the download
    // should then be accepted.
    struct Case {
        std::string comment;
        bool require;
        bool accepted;
    } cases[] = {
        {"timestamp:1\tfile:x", true, false}, {"version:0.1.2", true, false},
        {"version:0.1.245", true, false},     {"timestamp:1\tversion:0.1.24", true, true},
        {"timestamp:1\tfile:x", false, true},
    };
    // In order: no version at all; 0.1.2, a prefix of 0.1.24; 0.1.245, which starts with 0.1.24,
    // so the match must be exact in both directions; a comment whose version field comes after a
    // tab; and no version when none is required.
    for (const Case& c : cases) {
        std::unique_ptr<Updater> updater = publish("0.1.24", c.comment, false, c.require);
        // The check is assumed to find 0.1.24; only the download applies the version rule.
        auto bytes = download(*updater, **updater->check());
        EXPECT_EQ(bytes.has_value(), c.accepted) << c.comment;
        if (!bytes) {
            // Every refusal here gives the same text, whether the version is missing or different.
            EXPECT_EQ(bytes.error().text, "The signature does not name version 0.1.24");
        }
    }
}

TEST(HttpsClient, FollowsRedirectsOnlyToHttpsAndRefusesADeclaredFlood) {
    // Each published text is a whole HTTP answer, head included, sent back as it stands, which
    // lets the test script status lines and headers.
    testing::ReleaseServer server(testing::ReleaseServer::Serving::Answers);
    auto answer = [&](const std::string& name, const std::string& text) {
        server.publish(name, std::vector<uint8_t>(text.begin(), text.end()));
    };
    answer("plain", "HTTP/1.0 200 ok\r\nContent-Length: 5\r\n\r\nhello");
    answer("to-https", "HTTP/1.0 302 Found\r\nLocation: /plain\r\n\r\n");
    // Replacing "https" with "http" keeps the same host, port and path but drops TLS, so the
    // redirect points to a plain-HTTP copy of a reachable address.
    std::string plain_http = server.url("plain").replace(0, 5, "http");
    answer("to-http", "HTTP/1.0 302 Found\r\nLocation: " + plain_http + "\r\n\r\n");
    // The answer redirects to itself, so only a limit on redirects can end it.
    answer("loop", "HTTP/1.0 302 Found\r\nLocation: /loop\r\n\r\n");
    // Declares far more than the cap; the few bytes sent never count.
    answer("flood", "HTTP/1.0 200 ok\r\nContent-Length: 10000000000\r\n\r\nsmall");
    struct Case {
        const char* name;
        std::expected<std::string, std::string> expected;
    } cases[] = {
        {"plain", "hello"},
        {"to-https", "hello"},
        {"to-http", std::unexpected("the address is not HTTPS: " + plain_http)},
        {"loop", std::unexpected("too many redirects")},
        {"flood", std::unexpected("the answer is larger than expected")},
    };
    for (const Case& c : cases) {
        // The body cap is 1 MiB, while the flood declares 10,000,000,000 bytes, so the declared
        // length alone is enough to refuse it.
        auto response = https_get({.url = server.url(c.name),
                                   .timeout = std::chrono::seconds(30),
                                   .max_body = 1024 * 1024,
                                   .ca_file = server.options().ca_file});
        // Whether an answer exists is asserted first, so the error is read only when there is one.
        ASSERT_EQ(response.has_value(), c.expected.has_value()) << c.name << ": " << (response ? "" : response.error());
        if (response) {
            EXPECT_EQ(response->status, 200) << c.name;
            EXPECT_EQ(std::string(response->body.begin(), response->body.end()), *c.expected) << c.name;
        } else {
            EXPECT_EQ(response.error(), c.expected.error()) << c.name;
        }
    }
}

TEST(UpdaterTls, TheServersCertificateMustBeTrusted) {
    // A server of its own: nothing trusted it before in this process.
    testing::ReleaseServer server;
    // The two cases fail the certificate in different ways: an empty CA file leaves only the
    // system's trust, which does not include this server's CA; the other trusts the CA but reaches
    // the server under a host name its certificate does not give.
    struct Case {
        const char* what;
        std::string url;
        std::string ca_file;
    } cases[] = {
        {"a certificate the system does not trust", server.url("latest.json"), ""},
        {"a host the certificate does not name",
         testing::ReleaseServer::replace_host(server.url("latest.json"), "localhost"), server.options().ca_file},
    };
    for (const Case& c : cases) {
        // Building succeeds in both cases; the TLS failure appears only when the check connects,
        // and both cases give the same Http error.
        auto release = (*build_updater({.endpoints = {c.url}, .pubkey = server.public_key()}, running,
                                       {.request_timeout = std::chrono::seconds(30), .ca_file = c.ca_file}))
                           ->check();
        ASSERT_FALSE(release) << c.what;
        EXPECT_EQ(release.error().kind, Kind::Http) << c.what;
        EXPECT_EQ(release.error().text, "Unacceptable TLS certificate") << c.what;
    }
}

TEST_F(UpdaterService, TellsItsFailuresApart) {
    UpdaterSettings settings = server.settings();
    UpdaterOptions options = server.options();

    // An empty endpoint list is refused while building, before anything is fetched.
    auto built = build_updater({.endpoints = {}, .pubkey = server.public_key()}, running, options);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().kind, Kind::NoEndpoints);
    EXPECT_EQ(built.error().text, "Updater does not have any endpoints set.");

    // A plain-HTTP endpoint is refused while building too, with Kind::Other; port 1 is never
    // contacted.
    built = build_updater({.endpoints = {"http://127.0.0.1:1/latest.json"}, .pubkey = server.public_key()}, running,
                          options);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().kind, Kind::Other);

    // Nothing published yet.
    auto release = (*build_updater(settings, running, options))->check();
    ASSERT_FALSE(release);
    EXPECT_EQ(release.error().kind, Kind::ReleaseManifest);
    EXPECT_EQ(release.error().text, "Could not fetch a valid release JSON from the remote");

    // "{}" is valid JSON but names no release, so it fails the same way as a missing manifest.
    server.publish("latest.json", {'{', '}'});
    release = (*build_updater(settings, running, options))->check();
    ASSERT_FALSE(release);
    EXPECT_EQ(release.error().kind, Kind::ReleaseManifest);

    // Nobody listens there.
    release = (*build_updater({.endpoints = {"https://127.0.0.1:1/latest.json"}, .pubkey = server.public_key()},
                              running, options))
                  ->check();
    ASSERT_FALSE(release);
    EXPECT_EQ(release.error().kind, Kind::Http);
}

TEST_F(UpdaterService, AnOversizedAnswerIsRefusedWithoutHoldingItInMemory) {
    // Far more than the cap, and never signed: a hostile endpoint's flood.
    constexpr uint64_t cap = 8 * 1024 * 1024;
    constexpr off_t sent = off_t{512} * 1024 * 1024;
    publish("0.1.24", "version:0.1.24");
    // The archive is resized after signing, so it would also fail its signature; the expected
    // error shows that size is checked first.
    fs::resize_file((server.folder() / "Velmorant.app.tar.gz").c_str(), sent);
    UpdaterOptions options = server.options();
    options.archive_limit = cap;
    std::unique_ptr<Updater> updater = *build_updater(server.settings(), running, options);
    Release release = **updater->check();
    // The peak is reset and then read, so the growth measured covers only the download.
    reset_peak_memory();
    long before = peak_memory_kib();
    auto file = updater->download(release, downloads.path() / "Velmorant.app");
    long grown_kib = peak_memory_kib() - before;
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error().kind, Kind::Http);
    EXPECT_EQ(file.error().text, "the answer is larger than expected");
    // Generous, as the sanitizers keep freed blocks resident: far from the
    // 512 MiB sent, which a client holding the answer would keep.
    EXPECT_LT(grown_kib, 128 * 1024);
    EXPECT_EQ(left_over(), 0u);
}

TEST_F(UpdaterService, ManifestTextCannotForgeLogLinesOrFloodAnAlert) {
    // One signature and one updater serve both manifests; each check fetches the manifest again,
    // so publishing a new one changes what the next check sees.
    server.publish("Velmorant.app.tar.gz", archive);
    std::string signature = server.sign("Velmorant.app.tar.gz", "version:0.1.24");
    std::unique_ptr<Updater> updater = *build_updater(server.settings(), running, server.options());

    server.publish_manifest("0.1.24\nVelmorant 9.9.9 is in place", "Velmorant.app.tar.gz", signature);
    auto refused = updater->check();
    ASSERT_FALSE(refused);
    // The newline inside the version is removed in the error, so the forged text stays inside a
    // single message line.
    EXPECT_EQ(refused.error().text, "The release's version 0.1.24Velmorant 9.9.9 is in place is not a version");

    // Notes show only as the signature carries them, cut and clean: the
    // manifest's own are never taken.
    std::string hostile = "Faster\tsearch.\r\n\x1b[2J\u0085Fewer \u202Eclicks.\n" + std::string(2500, 'x');
    signature = server.sign("Velmorant.app.tar.gz", "version:0.1.24\tnotes:" + base64_text(hostile));
    // The manifest's own notes, "Unsigned notes", are offered but never used.
    server.publish_manifest("0.1.24", "Velmorant.app.tar.gz", signature, "Unsigned notes");
    auto found = updater->check();
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->notes, std::nullopt);
    // The download is given the same release object that is read afterwards; notes appear on it
    // only after the signature carrying them is verified.
    auto file = updater->download(**found, downloads.path() / "Velmorant.app");
    ASSERT_TRUE(file) << file.error().text;
    const std::string& notes = *(*found)->notes;
    // Worked through: the tab is dropped ("Faster\tsearch" becomes "Fastersearch"), CR LF becomes
    // one newline, the escape byte goes but "[2J" stays, U+0085 and U+202E go, and the last
    // newline stays before the x's.
    EXPECT_TRUE(notes.starts_with("Fastersearch.\n[2JFewer clicks.\nxxx")) << notes.substr(0, 40);
    EXPECT_TRUE(notes.ends_with("x…"));
    // The notes are cut to at most 2000 bytes and then followed by "…", which takes 3 bytes in
    // UTF-8.
    EXPECT_LE(notes.size(), 2000u + 3);
}

TEST_F(UpdaterService, ASignatureThatCannotHoldCostsNoDownload) {
    // Nothing at the archive's address: a download would fail otherwise.
    std::unique_ptr<Updater> updater = publish("0.1.24", "version:0.1.24");
    // With the archive removed, any fetch would fail; getting signature errors here shows the
    // signature is judged before any download starts.
    fs::remove(server.folder() / "Velmorant.app.tar.gz");
    Release release = **updater->check();
    ReleaseServer other;
    // The second server has a key of its own, so a signature it makes is well formed but comes
    // from the wrong key.
    other.publish("x", archive);
    struct Case {
        const char* what;
        std::string signature;
        std::string error;
    } cases[] = {
        {"malformed", "bm90IGEgc2lnbmF0dXJl", "the update's signature is not a minisign signature"},
        {"another key", other.sign("x", "version:0.1.24"), "the update was signed with another key"},
    };
    for (const Case& c : cases) {
        // Only the signature changes between cases; version and address stay as the check found
        // them.
        release.signature = c.signature;
        auto bytes = download(*updater, release);
        ASSERT_FALSE(bytes) << c.what;
        EXPECT_EQ(bytes.error().text, c.error) << c.what;
    }
}

TEST(HttpsClient, ATrickleBelowTheFloorIsAStallAndAFullDiskSaysSo) {
    // A server that sends its answer's head and then a byte every 100 ms.
    ReleaseServer site;
    std::string port_line;
    // openssl serves one TLS connection (-naccept 1) on a free port with the site's certificate
    // and key, and writes whatever arrives on its stdin to the client.
    auto trickle =
        spawn_process({.program = "/usr/bin/openssl",
                       .args = {"s_server", "-accept", "127.0.0.1:0", "-naccept", "1", "-cert", site.options().ca_file,
                                "-key", (fs::path(site.options().ca_file).parent_path() / "key.pem").string()},
                       .pipe_stdin = true,
                       .pipe_stdout = true,
                       .pipe_stderr = false});
    ASSERT_TRUE(trickle) << trickle.error();
    std::string seen;
    char c;
    // Reads one byte at a time until the line after "ACCEPT" is complete; while "ACCEPT" has not
    // been seen, find starts from npos and reading goes on.
    while (seen.find('\n', seen.find("ACCEPT")) == std::string::npos && ::read(trickle->stdout_read.get(), &c, 1) == 1)
        seen += c;
    std::string port = seen.substr(seen.find("127.0.0.1:") + 10);
    port.pop_back();
    // Lets the writer stop early once the client has given up, instead of writing for all 60 s.
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // The server may be gone before this thread sees `done`: a write then
        // fails rather than ending the tests.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        // The head declares 100000 bytes, but one byte every 100 ms is about 20 bytes in each
        // 2-second window, far below the 1024-byte floor.
        std::string head = "HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n";
        (void)!::write(trickle->stdin_write.get(), head.data(), head.size());
        // At most 600 bytes, about 60 s, if the client never gives up.
        for (int i = 0; i < 600 && !done; ++i) {
            (void)!::write(trickle->stdin_write.get(), ".", 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    UniqueFd sink(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    // The 1800 s timeout is far longer than the test, so only the floor can end this transfer; the
    // body goes to /dev/null.
    auto stalled = https_get_to_file({.url = "https://127.0.0.1:" + port + "/x",
                                      .timeout = std::chrono::seconds(1800),
                                      .max_body = 0,
                                      .ca_file = site.options().ca_file,
                                      .floor = {.bytes = 1024, .window = std::chrono::seconds(2)}},
                                     sink.get());
    // done is set before the join so that the writer's loop ends.
    done = true;
    writer.join();
    (void)trickle->signal(SIGTERM);
    (void)trickle->wait();
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().text, "the transfer stalled (less than 1 KiB in 2 s)");
    // A stall is the network's failure, not this computer's.
    EXPECT_FALSE(stalled.error().local);

    // Writing is this computer's failure, never the network's.
    site.publish("big", std::vector<uint8_t>(200000, 'x'));
    // On Linux, every write to /dev/full fails with "no space left on device", so receiving
    // succeeds and only storing fails.
    UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    auto written = https_get_to_file(
        {.url = site.url("big"), .timeout = std::chrono::seconds(30), .max_body = 0, .ca_file = site.options().ca_file},
        full.get());
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().text, "the disk is full");
    EXPECT_TRUE(written.error().local);
}

TEST(HttpsClient, AnOutsideAddressIsCutAndCleanInItsErrors) {
    testing::ReleaseServer server(testing::ReleaseServer::Serving::Answers);
    // The redirect target is plain HTTP, followed by a right-to-left override and 60000 'a's.
    std::string location = "http://127.0.0.1/\u202E" + std::string(60000, 'a');
    std::string text = "HTTP/1.0 302 Found\r\nLocation: " + location + "\r\n\r\n";
    server.publish("far", std::vector<uint8_t>(text.begin(), text.end()));
    auto response = https_get({.url = server.url("far"),
                               .timeout = std::chrono::seconds(30),
                               .max_body = 1024,
                               .ca_file = server.options().ca_file});
    ASSERT_FALSE(response);
    // The address in the error is cut to 300 bytes plus a 3-byte "…", and the override character
    // is removed.
    EXPECT_LE(response.error().size(), 300u + 3);
    EXPECT_EQ(response.error().find("\u202E"), std::string::npos);
    EXPECT_TRUE(response.error().starts_with("the address is not HTTPS: http://127.0.0.1/"))
        << response.error().substr(0, 80);
}

// Each test starts with an old bundle whose program and Info.plist say "old", in a folder of its
// own; archives are written to a separate folder, so the only entry beside the bundle is what an
// install leaves there.
class BundleInstall : public ::testing::Test {
protected:
    // Each call wraps the bytes in a fresh download file and installs with an empty stop token;
    // the version is put on the release only when a test gives one.
    std::expected<void, UpdaterError> install(const std::vector<uint8_t>& bytes, const std::string& version = "") {
        Release release;
        release.version = version;
        return updater->install(release, download_file(archives.path(), bytes), bundle, {});
    }

    // Runs before each test, so every case starts from the same old bundle.
    void SetUp() override {
        fs::create_directories(bundle / "Contents" / "MacOS");
        std::ofstream(bundle / "Contents" / "MacOS" / "velmorant") << "old";
        std::ofstream(bundle / "Contents" / "Info.plist") << "old";
    }
    // Nothing but the bundle is left beside it.
    void expect_only_bundle() {
        std::vector<fs::path> beside;
        for (const auto& entry : fs::directory_iterator(folder.path())) beside.push_back(entry.path().filename());
        EXPECT_EQ(beside, std::vector<fs::path>{"Velmorant.app"});
    }

    testing::TempFolder folder;
    testing::TempFolder archives;
    fs::path bundle = folder.path() / "Velmorant.app";
    // Install needs an Updater but no network; the endpoint and key are only enough for building
    // to succeed.
    std::unique_ptr<Updater> updater =
        *build_updater({.endpoints = {"https://127.0.0.1/latest.json"},
                        .pubkey = "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgODRFRjMwMTFERjVGNTU3NgpSV1IyVlYv"
                                  "ZkVURHZoTmtkVjZrTCtLMVRKUUVvYW1iWDAzWGc1UFl6NGpPODExR2tONi9PY2tQVAo="},
                       running, {});
};

TEST_F(BundleInstall, PutsTheNewBundleInPlace) {
    auto installed = install(testing::bundle_archive("new"));
    ASSERT_TRUE(installed) << installed.error().text;
    // The plist and the Resources file come from the new archive, and the program keeps its
    // execute bit.
    EXPECT_EQ(read_file(bundle / "Contents" / "Info.plist"), "<plist>new</plist>\n");
    EXPECT_EQ(read_file(bundle / "Contents" / "Resources" / "current"), "<plist>new</plist>\n");
    EXPECT_TRUE((fs::status(bundle / "Contents" / "MacOS" / "velmorant").permissions() & fs::perms::owner_exec) !=
                fs::perms::none);
    recover_bundle_install(bundle, install_leftovers(bundle));  // the start of the new one
    expect_only_bundle();
}

TEST_F(BundleInstall, RefusesStrayOrBadlyShapedArchivesAndKeepsTheOldBundle) {
    using testing::ArchiveEntry;
    // A program, an executable backend, the backend's script and a plist make the smallest bundle
    // accepted here; the cases below leave one out or add one bad entry.
    const ArchiveEntry program{"Velmorant.app/Contents/MacOS/velmorant", "#!/bin/sh\n", true};
    const ArchiveEntry backend{"Velmorant.app/Contents/MacOS/velmorant-backend", "#!/bin/sh\n", true};
    const ArchiveEntry script{"Velmorant.app/Contents/Resources/server.mjs", "//\n"};
    const ArchiveEntry plist{"Velmorant.app/Contents/Info.plist", "<plist/>"};
    // Adds entries to the complete set, so the added entry is the only reason for a refusal.
    auto with = [&](std::vector<ArchiveEntry> more) {
        std::vector<ArchiveEntry> entries{program, backend, script, plist};
        entries.insert(entries.end(), more.begin(), more.end());
        return entries;
    };
    struct Case {
        const char* what;
        std::vector<ArchiveEntry> entries;
    } cases[] = {
        {"dot-dot", with({{"Velmorant.app/../../escaped", "x"}})},
        {"absolute", with({{"/tmp/velmorant-escaped", "x"}})},
        {"other root", with({{"Other.app/x", "x"}})},
        {"absolute link", with({{"Velmorant.app/Contents/etc -> /etc"}})},
        {"link leaving", with({{"Velmorant.app/Contents/up -> ../../.."}})},
        // Inside where it is, outside where the hard link puts it.
        {"hard link to a link", with({{"Velmorant.app/Contents/a -> .."},
                                      {.name = "Velmorant.app/b", .hardlink = "Velmorant.app/Contents/a"}})},
        {"no program", {backend, script, plist}},
        {"no plist", {program, backend, script}},
        {"no backend", {program, script, plist}},
        {"empty backend", {program, {"Velmorant.app/Contents/MacOS/velmorant-backend", "", true}, script, plist}},
        {"no backend script", {program, backend, plist}},
        {"program not executable", {{"Velmorant.app/Contents/MacOS/velmorant", "x"}, backend, script, plist}},
        {"device node", with({{.name = "Velmorant.app/Contents/null", .type = AE_IFCHR}})},
        {"fifo", with({{.name = "Velmorant.app/Contents/pipe", .type = AE_IFIFO}})},
    };
    for (const Case& c : cases) {
        auto installed = install(testing::make_tar_gz(c.entries));
        EXPECT_FALSE(installed) << c.what;
        // After every refusal, the old plist is untouched and nothing is left beside the bundle.
        EXPECT_EQ(read_file(bundle / "Contents" / "Info.plist"), "old") << c.what;
        expect_only_bundle();
    }
    // The absolute entry must not have been written outside the bundle.
    EXPECT_FALSE(fs::exists("/tmp/velmorant-escaped"));
    // Three bytes that are no archive are refused the same way.
    EXPECT_FALSE(install(std::vector<uint8_t>{1, 2, 3}));
    expect_only_bundle();
}

TEST_F(BundleInstall, NoFileOfTheInstalledBundleIsWritableByOthersAndNoSetIdBitsStay) {
    std::vector<testing::ArchiveEntry> entries = testing::bundle_entries("new");
    // The modes carry set-user-id (04777), set-group-id (02666) and sticky (01777) bits, as well
    // as write bits for others.
    entries.push_back({.name = "Velmorant.app/Contents/MacOS/helper", .content = "#!/bin/sh\n", .mode = 04777});
    entries.push_back({.name = "Velmorant.app/Contents/notes", .content = "x", .mode = 02666});
    entries.push_back({.name = "Velmorant.app/Contents/shared/", .mode = 01777});
    auto installed = install(testing::make_tar_gz(entries));
    ASSERT_TRUE(installed) << installed.error().text;
    struct Case {
        const char* path;
        mode_t mode;
    } cases[] = {{"Contents/MacOS/helper", 0755}, {"Contents/notes", 0644}, {"Contents/shared", 0755}};
    for (const Case& c : cases) {
        struct stat info {};
        // lstat checks the entry itself and follows no link.
        ASSERT_EQ(lstat((bundle / c.path).c_str(), &info), 0) << c.path;
        EXPECT_EQ(info.st_mode & 07777, c.mode) << c.path;
    }
}

TEST_F(BundleInstall, ANewProgramThatDoesNotStartAsItsVersionIsRolledBack) {
    struct Case {
        const char* what;
        std::string program;
    } cases[] = {
        {"fails", "#!/bin/sh\nexit 1\n"},
        {"says the old version", "#!/bin/sh\necho Velmorant 0.1.23\n"},
        {"cannot be run",
         "\x7f"
         "ELF garbage"},
    };
    for (const Case& c : cases) {
        std::vector<testing::ArchiveEntry> entries = testing::bundle_entries("new");
        // Only the main program is replaced; the rest of the bundle stays valid, so the start
        // check is the only thing that fails.
        for (auto& entry : entries)
            if (entry.name.ends_with("/velmorant")) entry.content = c.program;
        // Giving 0.1.24 is what makes the install require the new program to report that version.
        auto installed = install(testing::make_tar_gz(entries), "0.1.24");
        ASSERT_FALSE(installed) << c.what;
        EXPECT_TRUE(installed.error().text.starts_with("the new version does not start")) << installed.error().text;
        EXPECT_EQ(read_file(bundle / "Contents" / "Info.plist"), "old") << c.what;
        expect_only_bundle();
    }
    // One that starts as its version stays, and the old copy with it until
    // the new one has started once (a start finds it unlocked).
    auto installed = install(testing::bundle_archive("new", "0.1.24"), "0.1.24");
    ASSERT_TRUE(installed) << installed.error().text;
    EXPECT_EQ(read_file(bundle / "Contents" / "Info.plist"), "<plist>new</plist>\n");
    std::vector<fs::path> kept = install_leftovers(bundle);
    // Exactly one old copy is kept, holding the old bundle under its own name.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_file(kept[0] / "Velmorant.app" / "Contents" / "Info.plist"), "old");
    // Clears that copy, as the new program's first start would.
    recover_bundle_install(bundle, kept);
    expect_only_bundle();
}

TEST_F(BundleInstall, AFilesystemWithoutTheExchangeIsNeverSwappedByTwoRenames) {
    // With the exchange turned off, the install refuses rather than swapping the bundles with two
    // renames, which would leave a moment with no bundle at its path.
    auto refused = install_bundle_archive(download_file(archives.path(), testing::bundle_archive("new")).fd(), bundle,
                                          {.stop = {}, .exchange = false, .version = {}, .after_step = {}});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("could not put the new copy in place")) << refused.error();
    EXPECT_EQ(read_file(bundle / "Contents" / "Info.plist"), "old");
    expect_only_bundle();
    // The probe finds the exchange available in this folder, so the refusal above comes from the
    // option, not from the filesystem.
    EXPECT_TRUE(exchange_works_in(folder.path()));
    expect_only_bundle();  // the probe leaves nothing
}

TEST_F(BundleInstall, WhatIsInstalledIsWhatWasVerifiedEvenIfItsFileIsReplaced) {
    // A verified download; then every file beside the bundle is replaced
    // with an unsigned bundle while the restart prompt waits.
    ReleaseServer server;
    server.publish("Velmorant.app.tar.gz", testing::bundle_archive("signed"));
    server.publish_manifest("0.1.24", "Velmorant.app.tar.gz", server.sign("Velmorant.app.tar.gz", "version:0.1.24"));
    std::unique_ptr<Updater> signed_updater = *build_updater(server.settings(), running, server.options());
    Release release = **signed_updater->check();
    // The download goes beside the bundle, into the same folder that is overwritten below.
    auto file = signed_updater->download(release, bundle);
    ASSERT_TRUE(file) << file.error().text;
    std::vector<uint8_t> unsigned_bundle = testing::bundle_archive("unsigned");
    // Every file beside the bundle, the download included if it has a name, now holds the unsigned
    // bundle.
    for (const auto& entry : fs::directory_iterator(folder.path()))
        if (entry.path().filename() != "Velmorant.app") testing::write_bytes(entry.path(), unsigned_bundle);
    // The install is given the open file, so the signed content installed shows that it reads
    // through the verified handle, not by path.
    auto installed = signed_updater->install(release, *file, bundle, {});
    ASSERT_TRUE(installed) << installed.error().text;
    EXPECT_EQ(read_file(bundle / "Contents" / "Info.plist"), "<plist>signed</plist>\n");
}

TEST_F(BundleInstall, AnotherCopysStartLeavesARunningInstallAlone) {
    // Copy A is between unpacking and swapping when copy B starts and clears
    // what it takes for leftovers.
    std::atomic<bool> cleared{false};
    // The hook runs between steps of the install; at the Unpacked step, it clears leftovers as
    // another copy's start would, while this install's staged copy already exists.
    InstallOptions options;
    options.after_step = [&](InstallStep step) {
        if (step != InstallStep::Unpacked) return;
        recover_bundle_install(bundle, install_leftovers(bundle));
        cleared = true;
    };
    auto installed =
        install_bundle_archive(download_file(archives.path(), testing::bundle_archive("new")).fd(), bundle, options);
    EXPECT_TRUE(cleared);
    // The install still completes, so recovery did not take the staged copy as a leftover.
    ASSERT_TRUE(installed) << (installed ? "" : installed.error());
    EXPECT_EQ(read_file(bundle / "Contents" / "Info.plist"), "<plist>new</plist>\n");
}

TEST_F(BundleInstall, AStopBeforeTheSwapKeepsTheOldBundle) {
    // The stop is requested before the install begins, so it must end before swapping and leave
    // the old bundle in place.
    std::stop_source stop;
    stop.request_stop();
    auto installed =
        updater->install({}, download_file(archives.path(), testing::bundle_archive("new")), bundle, stop.get_token());
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().text, "the install was stopped as Velmorant quits");
    EXPECT_EQ(read_file(bundle / "Contents" / "Info.plist"), "old");
    expect_only_bundle();
}

}  // namespace
}  // namespace velmorant
