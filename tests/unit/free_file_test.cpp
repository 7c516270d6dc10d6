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

// Names already there, of every kind, are passed over and left as they were.
TEST(FreeFile, NeverReplacesOrFollowsWhatIsThere) {
    testing::TempFolder folder;
    testing::TempFolder elsewhere;
    const fs::path& dir = folder.path();
    write(dir / "report.pdf", "mine");
    fs::create_symlink(elsewhere.path() / "target", dir / "report (1).pdf");  // dangling
    fs::create_directory(dir / "report (2).pdf");

    auto created = create_free_file(dir, "report.pdf");
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ(*created, dir / "report (3).pdf");
    EXPECT_TRUE(fs::is_regular_file(*created));
    EXPECT_EQ(read(dir / "report.pdf"), "mine");
    EXPECT_FALSE(fs::exists(elsewhere.path() / "target"));
}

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
        testing::TempFolder folder;
        auto first = create_free_file(folder.path(), c.name);
        auto second = create_free_file(folder.path(), c.name);
        ASSERT_TRUE(first && second);
        EXPECT_EQ(*first, folder.path() / c.first);
        EXPECT_EQ(*second, folder.path() / c.second);
    }
}

TEST(FreeFile, AFolderThatCannotBeWrittenIsAnError) {
    testing::TempFolder folder;
    auto created = create_free_file(folder.path() / "missing", "a.txt");
    ASSERT_FALSE(created);
    EXPECT_NE(created.error().find("missing/a.txt"), std::string::npos) << created.error();
}

}  // namespace
}  // namespace velmorant
