// The installer with a libarchive that cannot serve it: the install is
// refused with a line that says why, the process does not crash, and the old
// bundle stays as it was.

#include "base/child_process.hpp"
#include "base/fd_io.hpp"

#include "../support/release_server.hpp"
#include "../support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace velmorant {
namespace {

namespace fs = std::filesystem;

// The file the process loaded the maths library from.
fs::path maths_library_file() {
    Dl_info info{};
    auto square_root = static_cast<double (*)(double)>(&::sqrt);
    if (::dladdr(reinterpret_cast<void*>(square_root), &info) == 0 || !info.dli_fname) return {};
    return info.dli_fname;
}

TEST(UpdaterLibraries, AnInstallWithoutAUsableLibarchiveIsAnErrorAndKeepsTheBundle) {
    testing::TempFolder archives;
    fs::path archive = archives.path() / "update.tar.gz";
    testing::write_bytes(archive, testing::bundle_archive("new"));
    const fs::path maths = maths_library_file();
    ASSERT_FALSE(maths.empty());
    struct Case {
        const char* what;
        bool links_to_maths;  // else an empty file
        std::string said;     // the beginning of the line
    } cases[] = {
        {"another library under its name", true, "libarchive.so.13 cannot be used: it has no archive_read_new\n"},
        {"a file that is no library", false, "libarchive.so.13 cannot be loaded: "},
    };
    for (const Case& c : cases) {
        testing::TempFolder libraries;
        testing::TempFolder folder;
        fs::path bundle = folder.path() / "Velmorant.app";
        fs::create_directories(bundle / "Contents");
        std::ofstream(bundle / "Contents" / "Info.plist") << "old";
        if (c.links_to_maths)
            fs::create_symlink(maths, libraries.path() / "libarchive.so.13");
        else
            std::ofstream(libraries.path() / "libarchive.so.13").flush();

        // The search path is read once, at the process's start: a child of its own.
        auto child = spawn_process({.program = std::string(VELMORANT_PROGRAMS_DIR) + "/install_bundle",
                                    .args = {archive.string(), bundle.string(), "exchange", "none"},
                                    .env = {{"LD_LIBRARY_PATH", libraries.path().string()}},
                                    .pipe_stdin = false,
                                    .pipe_stdout = false,
                                    .pipe_stderr = true});
        ASSERT_TRUE(child) << child.error();
        std::string said = read_all(child->stderr_read.get());
        auto status = child->wait();
        ASSERT_TRUE(status) << status.error();
        ASSERT_TRUE(WIFEXITED(*status)) << c.what << ": " << said;
        EXPECT_EQ(WEXITSTATUS(*status), 1) << c.what;
        EXPECT_TRUE(said.starts_with(c.said)) << c.what << ": " << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << c.what << ": " << said;
        std::ifstream plist(bundle / "Contents" / "Info.plist");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(plist), {}), "old") << c.what;
        EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1) << c.what;
    }
}

}  // namespace
}  // namespace velmorant
