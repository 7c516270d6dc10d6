/*
 * Tests create_main_window and how the built window handles close, appearance and other events in
 * a simulated app. The create helper builds the main window, drains the platform queue so its show
 * and focus have run, and returns the simulated window. The tests then read the window's recorded
 * spec, colours, calls and scripts. A close either closes the open sheet, hides the window or
 * minimizes it, depending on the sheet flag and on whether a status item can be shown.
 */
#include "app/main_window.hpp"
#include "runtime/page_scripts.hpp"

#include "app/menus.hpp"
#include "app/page_script.hpp"

#include "../support/sim_app.hpp"

#include <gtest/gtest.h>

namespace velmorant {
namespace {

using testing::SimApp;

const std::string close_sheet_script = page_event_script("velmorant-close-sheet");

class MainWindow : public ::testing::Test {
protected:
    SimWindow& create() {
        // EXPECT rather than ASSERT, because ASSERT_* cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(create_main_window(app));
        sim.platform.run_until_idle();
        return sim.main_window();
    }

    SimApp sim;
    AppHandle app = sim.handle();
};

TEST_F(MainWindow, IsBuiltHiddenOnTheStartPageThenPaintedShownAndRecorded) {
    SimWindow& window = create();
    const WindowSpec& spec = window.spec;
    EXPECT_EQ(spec.label, "main");
    EXPECT_EQ(spec.url, "velmorant://localhost/index.html");
    EXPECT_EQ(spec.title, "Velmorant");
    EXPECT_EQ(std::pair(spec.width, spec.height), std::pair(1440, 900));
    EXPECT_EQ(std::pair(spec.min_width, spec.min_height), std::pair(1160, 640));
    EXPECT_FALSE(spec.visible);
    EXPECT_TRUE(spec.overlay_title_bar);
    EXPECT_TRUE(spec.hide_title);
    EXPECT_FALSE(spec.drag_drop_handler);
    EXPECT_EQ(spec.init_script, page_script());

    // At build time only the light background was applied, once to the window and once to the web
    // view.
    EXPECT_EQ(window.window_colors, std::vector{light_background});
    EXPECT_EQ(window.webview_colors, std::vector{light_background});
    EXPECT_EQ(window.calls, (std::vector<std::string>{"show", "focus"}));
    // After creation, the shell records the start page as its current page.
    EXPECT_EQ(sim.shell().page.copy(), Url::parse("velmorant://localhost/index.html"));
}

TEST_F(MainWindow, ASecondMainWindowCannotBeBuilt) {
    create();
    EXPECT_FALSE(create_main_window(app));
}

TEST_F(MainWindow, AWindowThatCannotBeBuiltFailsTheSetup) {
    sim.platform.fail_window_creation = true;
    EXPECT_FALSE(create_main_window(app));
    // A window that could not be built leaves no page recorded.
    EXPECT_FALSE(sim.shell().page.copy());
}

TEST_F(MainWindow, CloseHidesUnlessTheSheetIsOpen) {
    SimWindow& window = create();
    ASSERT_TRUE(create_status_item(app));
    // Drops the show and focus from creation, so only the close's effects are counted.
    window.calls.clear();
    set_sheet_open(app, true);
    // With the sheet open, a close request sends the close-sheet event and leaves the window
    // visible.
    window.request_close();
    EXPECT_EQ(window.scripts, std::vector<std::string>{close_sheet_script});
    EXPECT_TRUE(window.visible);
    EXPECT_TRUE(window.calls.empty());

    set_sheet_open(app, false);
    window.request_close();
    EXPECT_FALSE(window.visible);
    EXPECT_EQ(window.calls, std::vector<std::string>{"hide"});
    // The second close hides the window without sending another script.
    EXPECT_EQ(window.scripts.size(), 1u);
}

// Hidden, the window could only come back through a status item; without
// one showing (no tray library, no host) it goes to the task list instead.
TEST_F(MainWindow, CloseMinimizesWhereNoStatusItemShows) {
    struct Case {
        const char* what;
        bool item, area;
    } cases[] = {{"no status item", false, true}, {"a status item no host shows", true, false}};
    // Each case uses its own SimApp, so the status item and the status-area setting stay with that
    // case.
    for (const Case& c : cases) {
        SimApp other;
        AppHandle handle = other.handle();
        ASSERT_TRUE(create_main_window(handle));
        other.platform.run_until_idle();
        if (c.item) {
            ASSERT_TRUE(create_status_item(handle));
        }
        // With status_area false, no host shows the status item, even when one was created.
        other.platform.menus().status_area = c.area;
        SimWindow& window = other.main_window();
        window.calls.clear();
        ::testing::internal::CaptureStderr();
        window.request_close();
        std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(window.visible) << c.what;
        EXPECT_EQ(window.calls, std::vector<std::string>{"minimize"}) << c.what;
        EXPECT_EQ(said, "Velmorant window minimized; Velmorant keeps running (no status-bar item shows)\n") << c.what;
    }
}

TEST_F(MainWindow, AppearanceChangesRepaintTheWindowThenTheWebView) {
    SimWindow& window = create();
    window.change_theme(Theme::Dark);
    window.change_theme(Theme::Unknown);
    // Unknown falls back to the light background, and the web view repeats each colour after the
    // window.
    EXPECT_EQ(window.window_colors, (std::vector{light_background, dark_background, light_background}));
    EXPECT_EQ(window.webview_colors, window.window_colors);

    // With fail_colors set, the window refuses the colour, so the web view stays at three entries.
    window.fail_colors = true;
    window.change_theme(Theme::Dark);
    EXPECT_EQ(window.webview_colors.size(), 3u) << "the web view only follows a window that took the colour";
}

TEST_F(MainWindow, FocusAndOtherEventsChangeNothing) {
    SimWindow& window = create();
    window.calls.clear();
    window.fire({WindowEvent::Kind::Focused});
    window.fire({WindowEvent::Kind::Unfocused});
    window.fire({WindowEvent::Kind::Other});
    EXPECT_TRUE(window.calls.empty());
    EXPECT_TRUE(window.scripts.empty());
}

}  // namespace
}  // namespace velmorant
