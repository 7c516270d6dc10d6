// The updater service against a real HTTPS release site with real minisign
// signatures, and installation of real archives over a bundle on disk.

#include "runtime/updater.hpp"

#include "../support/release_server.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace velmorant {
namespace {

namespace fs = std::filesystem;
using testing::ReleaseServer;
using Kind = UpdaterError::Kind;

const SemVer running = *SemVer::parse("0.1.23");

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class UpdaterService : public ::testing::Test {
protected:
    // Publishes a signed release and answers an updater for it.
    Updater publish(const std::string& version, const std::string& comment, bool legacy = false,
                    bool require_signed_version = true) {
        server.publish("Velmorant.app.tar.gz", archive);
        server.publish_manifest(version, "Velmorant.app.tar.gz", server.sign("Velmorant.app.tar.gz", comment, legacy));
        auto updater = Updater::build(server.settings(require_signed_version), running, server.options());
        EXPECT_TRUE(updater.has_value()) << updater.error().text;
        return std::move(*updater);
    }

    ReleaseServer server;
    std::vector<uint8_t> archive = testing::bundle_archive("new");
};

TEST_F(UpdaterService, DownloadsAVerifiedNewerReleaseInBothSignatureForms) {
    for (bool legacy : {false, true}) {
        Updater updater = publish("0.1.24", "timestamp:1\tfile:Velmorant.app.tar.gz\tversion:0.1.24", legacy);
        auto release = updater.check();
        ASSERT_TRUE(release.has_value()) << release.error().text;
        ASSERT_TRUE(release->has_value());
        EXPECT_EQ((*release)->version, "0.1.24");
        EXPECT_EQ((*release)->notes, "Faster search.");
        auto bytes = updater.download(**release);
        ASSERT_TRUE(bytes.has_value()) << bytes.error().text;
        EXPECT_EQ(*bytes, archive);
    }
}

TEST_F(UpdaterService, OnlyAGreaterVersionIsAnUpdate) {
    for (std::string version : {"0.1.23", "0.1.9", "0.1.23-beta.1", "0.0.99"}) {
        auto release = publish(version, "version:" + version).check();
        ASSERT_TRUE(release.has_value()) << release.error().text;
        EXPECT_FALSE(release->has_value()) << version;
    }
    auto release = publish("0.2.0", "version:0.2.0").check();
    ASSERT_TRUE(release.has_value() && release->has_value());
}

TEST_F(UpdaterService, RefusesArchivesWhoseSignatureDoesNotHold) {
    // Signed, then replaced: the content no longer matches.
    Updater updater = publish("0.1.24", "version:0.1.24");
    server.publish("Velmorant.app.tar.gz", testing::bundle_archive("tampered"));
    auto release = updater.check();
    ASSERT_TRUE(release && *release);
    auto bytes = updater.download(**release);
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(bytes.error().kind, Kind::Other);
    EXPECT_EQ(bytes.error().text, "the update's signature does not match its contents");

    // A trusted comment that was changed after signing.
    updater = publish("0.1.24", "version:0.1.24");
    std::string minisig = read_file(server.folder() / "Velmorant.app.tar.gz.minisig");
    minisig.replace(minisig.find("version:0.1.24"), 14, "version:0.1.25");
    std::ofstream(server.folder() / "forged.minisig") << minisig;
    Release forged = **updater.check();
    forged.signature = testing::base64_of_file(server.folder() / "forged.minisig");
    bytes = updater.download(forged);
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(bytes.error().text, "the update's trusted comment does not match its signature");
}

TEST_F(UpdaterService, RequiresTheSignedVersionWhenAsked) {
    struct Case {
        std::string comment;
        bool require;
        bool accepted;
    } cases[] = {
        {"timestamp:1\tfile:x", true, false},
        {"version:0.1.2", true, false},
        {"version:0.1.245", true, false},
        {"timestamp:1\tversion:0.1.24", true, true},
        {"timestamp:1\tfile:x", false, true},
    };
    for (const Case& c : cases) {
        Updater updater = publish("0.1.24", c.comment, false, c.require);
        auto bytes = updater.download(**updater.check());
        EXPECT_EQ(bytes.has_value(), c.accepted) << c.comment;
        if (!bytes) {
            EXPECT_EQ(bytes.error().text, "The signature does not name version 0.1.24");
        }
    }
}

TEST_F(UpdaterService, TellsItsFailuresApart) {
    UpdaterSettings settings = server.settings();
    UpdaterOptions options = server.options();

    auto built = Updater::build({.endpoints = {}, .pubkey = server.public_key()}, running, options);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().kind, Kind::NoEndpoints);
    EXPECT_EQ(built.error().text, "Updater does not have any endpoints set.");

    built = Updater::build({.endpoints = {"http://127.0.0.1:1/latest.json"}, .pubkey = server.public_key()}, running,
                           options);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().kind, Kind::Other);

    // Nothing published yet.
    auto release = Updater::build(settings, running, options)->check();
    ASSERT_FALSE(release);
    EXPECT_EQ(release.error().kind, Kind::ReleaseManifest);
    EXPECT_EQ(release.error().text, "Could not fetch a valid release JSON from the remote");

    server.publish("latest.json", {'{', '}'});
    release = Updater::build(settings, running, options)->check();
    ASSERT_FALSE(release);
    EXPECT_EQ(release.error().kind, Kind::ReleaseManifest);

    // Our own certificate is not trusted by the system.
    release = Updater::build(settings, running, {})->check();
    ASSERT_FALSE(release);
    EXPECT_EQ(release.error().kind, Kind::Http);
    EXPECT_FALSE(release.error().text.empty());

    // Nobody listens there.
    release = Updater::build({.endpoints = {"https://127.0.0.1:1/latest.json"}, .pubkey = server.public_key()},
                             running, options)->check();
    ASSERT_FALSE(release);
    EXPECT_EQ(release.error().kind, Kind::Http);

}

class BundleInstall : public ::testing::Test {
protected:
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
    fs::path bundle = folder.path() / "Velmorant.app";
    Updater updater = *Updater::build({.endpoints = {"https://127.0.0.1/latest.json"},
                                       .pubkey = "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgODRFRjMwMTFERjVGNTU3NgpSV1IyVlYvZkVURHZoTmtkVjZrTCtLMVRKUUVvYW1iWDAzWGc1UFl6NGpPODExR2tONi9PY2tQVAo="},
                                      running, {});
};

TEST_F(BundleInstall, PutsTheNewBundleInPlace) {
    auto installed = updater.install({}, testing::bundle_archive("new"), bundle);
    ASSERT_TRUE(installed) << installed.error().text;
    EXPECT_EQ(read_file(bundle / "Contents" / "Info.plist"), "<plist>new</plist>\n");
    EXPECT_EQ(read_file(bundle / "Contents" / "Resources" / "current"), "<plist>new</plist>\n");
    EXPECT_TRUE((fs::status(bundle / "Contents" / "MacOS" / "velmorant").permissions() & fs::perms::owner_exec) !=
                fs::perms::none);
    expect_only_bundle();
}

TEST_F(BundleInstall, RefusesStrayOrBadlyShapedArchivesAndKeepsTheOldBundle) {
    using testing::ArchiveEntry;
    const ArchiveEntry program{"Velmorant.app/Contents/MacOS/velmorant", "#!/bin/sh\n", true};
    const ArchiveEntry plist{"Velmorant.app/Contents/Info.plist", "<plist/>"};
    struct Case {
        const char* what;
        std::vector<ArchiveEntry> entries;
    } cases[] = {
        {"dot-dot", {program, plist, {"Velmorant.app/../../escaped", "x"}}},
        {"absolute", {program, plist, {"/tmp/velmorant-escaped", "x"}}},
        {"other root", {program, plist, {"Other.app/x", "x"}}},
        {"absolute link", {program, plist, {"Velmorant.app/Contents/etc -> /etc"}}},
        {"link leaving", {program, plist, {"Velmorant.app/Contents/up -> ../../.."}}},
        {"no program", {plist}},
        {"no plist", {program}},
        {"program not executable", {{"Velmorant.app/Contents/MacOS/velmorant", "x"}, plist}},
    };
    for (const Case& c : cases) {
        auto installed = updater.install({}, testing::make_tar_gz(c.entries), bundle);
        EXPECT_FALSE(installed) << c.what;
        EXPECT_EQ(read_file(bundle / "Contents" / "Info.plist"), "old") << c.what;
        expect_only_bundle();
    }
    EXPECT_FALSE(fs::exists("/tmp/velmorant-escaped"));
    EXPECT_FALSE(updater.install({}, std::vector<uint8_t>{1, 2, 3}, bundle));
    expect_only_bundle();
}

}  // namespace
}  // namespace velmorant
