// `make release` on the assembled bundle with a throw-away key, then a copy
// that finds, fetches and installs that release with the real updater.

#ifdef VELMORANT_BUILD_DIR

#include "base/fd_io.hpp"
#include "base/file_text.hpp"
#include "updater/updater.hpp"

#include "../support/release_server.hpp"
#include "../support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>

namespace velmorant {
namespace {

namespace fs = std::filesystem;

// Runs `program` and answers its exit status and what it wrote on stdout.
std::pair<int, std::string> run(const std::string& program, const std::vector<std::string>& args,
                                std::vector<std::pair<std::string, std::string>> env = {}) {
    // Only standard output is piped, so the child's standard error goes straight to the test's own
    // output.
    auto child = spawn_process({.program = program,
                                .args = args,
                                .env = std::move(env),
                                .pipe_stdin = false,
                                .pipe_stdout = true,
                                .pipe_stderr = false});
    // When the spawn fails, the error text comes back in place of the output, with status -1.
    if (!child) return {-1, child.error()};
    // Reading to the end before waiting keeps a child that writes more than the pipe holds from
    // blocking while the test waits on it.
    std::string out = read_all(child->stdout_read.get());
    auto status = child->wait();
    // Gives -1 when the wait fails or the child did not exit normally, for example after a signal;
    // otherwise the exit code, so `exit 3` gives 3.
    return {status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, out};
}

TEST(Release, TheReleaseOfTheBuiltBundleInstallsWithTheRealUpdater) {
    const fs::path build = VELMORANT_BUILD_DIR;
    const fs::path built = build / "Velmorant.app";
    testing::ReleaseServer server;
    // The script gets the build folder, the server's secret key and its base URL; `RELEASE_OUT`
    // sends its output into the folder the server serves, and `RELEASE_PUBKEY` gives it the
    // matching public key.
    auto [status, said] = run(std::string(VELMORANT_SOURCE_DIR) + "/scripts/release",
                              {build.string(), server.secret_key().string(), server.url("")},
                              {{"RELEASE_OUT", server.folder().string()}, {"RELEASE_PUBKEY", server.public_key()}});
    ASSERT_EQ(status, 0) << said;

    // An older copy, the way a user has it.
    testing::TempFolder home;
    fs::path bundle = home.path() / "Velmorant.app";
    fs::create_directories(bundle / "Contents" / "MacOS");
    std::ofstream(bundle / "Contents" / "MacOS" / "velmorant") << "old";
    // The copy claims version 0.1.0, so the built release counts as newer.
    auto made = build_updater(server.settings(true), *SemVer::parse("0.1.0"), server.options());
    ASSERT_TRUE(made) << made.error().text;
    Updater& updater = **made;
    auto found = updater.check();
    // `check` can fail or find nothing; the message tells these two cases apart.
    ASSERT_TRUE(found && *found) << (found ? "nothing newer" : found.error().text);
    auto archive = updater.download(**found, bundle);
    ASSERT_TRUE(archive) << archive.error().text;
    auto installed = updater.install(**found, *archive, bundle, {});
    ASSERT_TRUE(installed) << installed.error().text;

    // After the install, the program and Info.plist must match the built bundle byte for byte.
    EXPECT_EQ(read_file(bundle / "Contents" / "MacOS" / "velmorant"),
              read_file(built / "Contents" / "MacOS" / "velmorant"));
    EXPECT_EQ(read_file(bundle / "Contents" / "Info.plist"), read_file(built / "Contents" / "Info.plist"));
    // The installed backend runtime runs.
    auto [node_status, node_version] =
        run((bundle / "Contents" / "MacOS" / "velmorant-backend").string(), {"--version"});
    EXPECT_EQ(node_status, 0);
    EXPECT_TRUE(node_version.starts_with("v")) << node_version;
}

// Builds a minimal bundle whose Info.plist says 0.1.24 while its program prints 0.1.23.
TEST(Release, ABundleWhoseProgramAndInfoPlistDisagreeIsRefused) {
    // Only project(VERSION) was bumped in a build whose program kept the old one.
    testing::ReleaseServer server;
    testing::TempFolder build;
    fs::path contents = build.path() / "Velmorant.app" / "Contents";
    fs::create_directories(contents / "MacOS");
    fs::create_directories(contents / "Resources");
    fs::create_directories(build.path() / "packaging");
    // The release script looks for its tool under the build folder it is given, so the real tool
    // is linked in.
    fs::create_symlink(fs::path(VELMORANT_BUILD_DIR) / "packaging" / "release_tool",
                       build.path() / "packaging" / "release_tool");
    std::ofstream(contents / "Info.plist") << "<key>CFBundleShortVersionString</key>\n<string>0.1.24</string>\n";
    std::ofstream(contents / "MacOS" / "velmorant") << "#!/bin/sh\necho Velmorant 0.1.23\n";
    std::ofstream(contents / "MacOS" / "velmorant-backend") << "#!/bin/sh\n";
    std::ofstream(contents / "Resources" / "server.mjs") << "//\n";
    // `owner_all` makes both scripts executable, so the version mismatch, not a permission error,
    // is what decides the outcome.
    for (const char* program : {"velmorant", "velmorant-backend"})
        fs::permissions(contents / "MacOS" / program, fs::perms::owner_all);
    testing::TempFolder out;
    auto [status, said] = run(std::string(VELMORANT_SOURCE_DIR) + "/scripts/release",
                              {build.path().string(), server.secret_key().string(), server.url("")},
                              {{"RELEASE_OUT", out.path().string()}, {"RELEASE_PUBKEY", server.public_key()}});
    EXPECT_NE(status, 0);
    // A refused release must write nothing into its output folder.
    EXPECT_TRUE(fs::is_empty(out.path()));
}

TEST(Release, NothingIsLeftForAReleaseACopyWouldRefuse) {
    testing::ReleaseServer server;
    testing::TempFolder other;
    // Signed with a key that is not the one checked against.
    auto [status, said] = run(std::string(VELMORANT_SOURCE_DIR) + "/scripts/release",
                              {VELMORANT_BUILD_DIR, server.secret_key().string(), server.url("")},
                              {{"RELEASE_OUT", other.path().string()}});
    // With no `RELEASE_PUBKEY` passed, the release must fail and write nothing.
    EXPECT_NE(status, 0);
    EXPECT_TRUE(fs::is_empty(other.path()));
}

}  // namespace
}  // namespace velmorant

#endif
