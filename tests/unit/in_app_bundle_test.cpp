/*
 * Checks the test for whether an executable path lies inside a .app bundle's Contents/MacOS
 * folder, and that this test program does not.
 */
#include "app/startup.hpp"

#include <gtest/gtest.h>

namespace velmorant {
namespace {

TEST(InAppBundle, FollowsTheBundleRule) {
    EXPECT_TRUE(in_app_bundle("/home/me/build/Velmorant.app/Contents/MacOS/velmorant"));
    EXPECT_FALSE(in_app_bundle("/home/me/build/src/velmorant"));
}

TEST(InAppBundle, TheTestProgramRunsOutsideABundle) { EXPECT_FALSE(in_app_bundle()); }

}  // namespace
}  // namespace velmorant
