#include "app/startup.hpp"

#include <gtest/gtest.h>

namespace velmorant {
namespace {

TEST(InAppBundle, NeedsContentsMacOSInsideAnAppFolder) {
    struct Case {
        const char* path;
        bool expected;
    } cases[] = {
        {"/Applications/Example.app/Contents/MacOS/example", true},
        {"/home/me/build/Velmorant.app/Contents/MacOS/velmorant", true},
        {"/usr/local/bin/example", false},
        {"/tmp/x/Contents/MacOS/example", false},
        {"/Applications/Example.app/Contents/MacOS/sub/example", false},
        {"/Applications/Example.app/contents/MacOS/example", false},
        {"/Applications/Example.APP/Contents/MacOS/example", false},
        {"/example", false},
        {"example", false},
        {"/Applications/\xff.app/Contents/MacOS/example", true},
    };
    for (const Case& c : cases) EXPECT_EQ(in_app_bundle(c.path), c.expected) << c.path;
}

TEST(InAppBundle, TheTestProgramRunsOutsideABundle) { EXPECT_FALSE(in_app_bundle()); }

}  // namespace
}  // namespace velmorant
