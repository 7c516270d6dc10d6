/*
 * Checks how resource_folder_for maps an executable path to its resources: only an executable
 * directly inside Contents/MacOS of a folder ending in .app maps to that bundle's
 * Contents/Resources, and any other path maps to the executable's own folder.
 */
#include "runtime/resources.hpp"

#include <gtest/gtest.h>

namespace velmorant {
namespace {

TEST(ResourceFolder, InsideABundleItIsContentsResources) {
    struct Case {
        const char* executable;
        const char* folder;
    } cases[] = {
        {"/opt/Velmorant.app/Contents/MacOS/velmorant", "/opt/Velmorant.app/Contents/Resources"},
        {"/home/me/build/velmorant", "/home/me/build"},
        {"/tmp/x/Contents/MacOS/velmorant", "/tmp/x/Contents/MacOS"},
        {"/opt/Velmorant.app/Contents/MacOS/sub/velmorant", "/opt/Velmorant.app/Contents/MacOS/sub"},
    };
    for (const Case& c : cases) EXPECT_EQ(resource_folder_for(c.executable), c.folder) << c.executable;
}

// The test binary, named unit_tests, runs outside any bundle, so resource_folder resolves to the
// folder that holds it.
TEST(ResourceFolder, ForTheTestProgramItsOwnFolder) {
    auto folder = resource_folder();
    ASSERT_TRUE(folder);
    EXPECT_TRUE(std::filesystem::exists(*folder / "unit_tests"));
}

}  // namespace
}  // namespace velmorant
