#include "base/bundle.hpp"

#include <gtest/gtest.h>

namespace velmorant {
namespace {

using std::filesystem::path;

// Folder names match exactly and by case; the name before .app must not be empty but may hold any
// bytes, and the path may be relative.
TEST(BundleOf, IsTheAppFolderAboveContentsMacOS) {
    struct Case {
        std::string program;
        std::optional<path> bundle;
    } cases[] = {
        {"/Applications/X.app/Contents/MacOS/x", path("/Applications/X.app")},
        {"/home/ana/My Apps/Velmorant.app/Contents/MacOS/velmorant", path("/home/ana/My Apps/Velmorant.app")},
        {"/home/AppTranslocationX/Velmorant.app/Contents/MacOS/velmorant",
         path("/home/AppTranslocationX/Velmorant.app")},
        {"/Applications/\xff.app/Contents/MacOS/x", path("/Applications/\xff.app")},
        {"X.app/Contents/MacOS/x", path("X.app")},
        {"/a/..app/Contents/MacOS/x", path("/a/..app")},
        {"/Applications/X.app/Support/Bin/x", std::nullopt},  // the folders in between count
        {"/Applications/X.app/contents/MacOS/x", std::nullopt},
        {"/Applications/X.app/Content/MacOS/x", std::nullopt},
        {"/Applications/X.app/Contents/Bin/x", std::nullopt},
        {"/Applications/X.APP/Contents/MacOS/x", std::nullopt},
        {"/Applications/.app/Contents/MacOS/x", std::nullopt},
        {"/Applications/X.app.old/Contents/MacOS/x", std::nullopt},
        {"/Applications/X.app/Contents/x", std::nullopt},
        {"/X.app/Contents/MacOS/x/y", std::nullopt},
        {"/X.app/Contents/MacOS/", std::nullopt},
        {"/tmp/x/Contents/MacOS/x", std::nullopt},
        {"/Contents/MacOS/x", std::nullopt},  // the bundle would be the root
        {"/MacOS/x", std::nullopt},
        {"MacOS/x", std::nullopt},
        {"/usr/local/bin/x", std::nullopt},
        {"x", std::nullopt},
        {"", std::nullopt},
    };
    // Every path that does not match gives an empty optional rather than an error.
    for (const Case& c : cases) EXPECT_EQ(bundle_of(c.program), c.bundle) << c.program;
}

}  // namespace
}  // namespace velmorant
