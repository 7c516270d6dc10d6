/*
 * Checks moving a file into a folder under the first name not already taken, and creating private
 * folders. Each move writes a ".incoming" file in the target folder, moves it, then inspects both
 * the result and what was there before.
 */
#include "base/free_file.hpp"
#include "../support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace velmorant {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

// Moves a new file holding `text` into `folder` under `name`.
std::expected<fs::path, std::string> move_new(const fs::path& folder, std::string_view name,
                                              const std::string& text = "new") {
    // The source sits in the target folder itself, so the test can also check that it is gone
    // after the move.
    fs::path source = folder / ".incoming";
    write(source, text);
    return move_to_free_name(source, folder, name);
}

// Names already there, of every kind, are passed over and left as they were.
TEST(FreeFile, NeverReplacesOrFollowsWhatIsThere) {
    testing::TempFolder folder;
    testing::TempFolder elsewhere;
    const fs::path& dir = folder.path();
    write(dir / "report.pdf", "mine");
    // Any entry counts as taken: a file, a dangling symlink and a folder push the name on to
    // "report (3).pdf", and the link's target must still not exist afterwards, so nothing was
    // written through the link.
    fs::create_symlink(elsewhere.path() / "target", dir / "report (1).pdf");  // dangling
    fs::create_directory(dir / "report (2).pdf");

    auto created = move_new(dir, "report.pdf");
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ(*created, dir / "report (3).pdf");
    EXPECT_EQ(read(*created), "new");
    EXPECT_FALSE(fs::exists(dir / ".incoming"));
    EXPECT_EQ(read(dir / "report.pdf"), "mine");
    EXPECT_FALSE(fs::exists(elsewhere.path() / "target"));
}

// The number goes before the last dot only, so "archive.tar.gz" becomes "archive.tar (1).gz". A
// leading-dot name counts as having no extension, folder parts are stripped, and ".." or an empty
// name fall back to "download".
TEST(FreeFile, NumbersBeforeTheLastExtension) {
    struct Case {
        const char* name;
        const char* first;
        const char* second;
    };
    const Case cases[] = {
        {"photo.jpg", "photo.jpg", "photo (1).jpg"},
        {"archive.tar.gz", "archive.tar.gz", "archive.tar (1).gz"},
        {"README", "README", "README (1)"},
        {".profile", ".profile", ".profile (1)"},
        {"../../escape.txt", "escape.txt", "escape (1).txt"},
        {"..", "download", "download (1)"},
        {"", "download", "download (1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder per case keeps the first name of each case free.
        testing::TempFolder folder;
        auto first = move_new(folder.path(), c.name);
        auto second = move_new(folder.path(), c.name);
        ASSERT_TRUE(first && second);
        EXPECT_EQ(*first, folder.path() / c.first);
        EXPECT_EQ(*second, folder.path() / c.second);
    }
}

TEST(FreeFile, AFolderThatCannotBeWrittenIsAnError) {
    testing::TempFolder folder;
    write(folder.path() / "a.txt", "a");
    // The destination folder does not exist, and the error must name the path it tried.
    auto moved = move_to_free_name(folder.path() / "a.txt", folder.path() / "missing", "a.txt");
    ASSERT_FALSE(moved);
    EXPECT_NE(moved.error().find("missing/a.txt"), std::string::npos) << moved.error();
}

TEST(FreeFile, APrivateFolderIsNewAndOnlyOurs) {
    testing::TempFolder folder;
    auto first = create_private_folder(folder.path(), ".in-");
    auto second = create_private_folder(folder.path(), ".in-");
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_TRUE(first->filename().string().starts_with(".in-"));
    // owner_all gives the owner read, write and search and nobody else anything.
    EXPECT_EQ(fs::status(*first).permissions(), fs::perms::owner_all);
}

}  // namespace
}  // namespace velmorant
