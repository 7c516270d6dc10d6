#include "gui_fixture.hpp"

#include "../support/loop_rules.hpp"

namespace velmorant::gui {
namespace {

TEST(GtkLoop, KeepsTheSharedLoopRules) {
    ASSERT_TRUE(start_gtk());
    auto platform = GtkPlatform::create(page_extensions());  // a loop of its own: it runs once
    ASSERT_TRUE(platform) << platform.error();
    testing::check_loop_rules(**platform);
}

}  // namespace
}  // namespace velmorant::gui
