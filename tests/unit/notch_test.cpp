/*
 * Drives the top-of-screen pop-down through a simulated app and panel: it peeks, opens, closes and
 * hides, and a click opens mail or a project through the main window service. Each test swaps the
 * service's open function for record_open, which logs the event, id and path into the global
 * opened. Time moves with platform.advance, which runs the panel's ticks. manual_clock().advance
 * is used to sample an animation partway through. The tests pin down phase deadlines, the hit and
 * input regions, the in-use flag, reduced motion, cross-thread delivery and keeping apps apart.
 */
#include "app/backend_messages.hpp"
#include "notch/notch_panel.hpp"
#include "notch/notch_phases.hpp"
#include "runtime/main_window_service.hpp"

#include "../support/captured_output.hpp"
#include "../support/sample_news.hpp"
#include "../support/sim_app.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmorant {
namespace {

using namespace std::chrono_literals;

// What a click opened, in order.
std::vector<std::string> opened;

// Shared by every test and cleared in SetUp, so each assertion sees only the opens of its own
// test.
void record_open(const AppHandle&, std::string_view event, uint64_t id, std::string_view path) {
    opened.push_back(std::string(event) + " " + std::to_string(id) + " " + std::string(path));
}

// Without a project the click target is the mail message; with one it is that project.
News item(uint64_t message, std::optional<uint64_t> project = std::nullopt) {
    News news = testing::sample_news("Quarterly report", "QR", message);
    news.project = project;
    return news;
}

class Notch : public ::testing::Test {
protected:
    void SetUp() override {
        opened.clear();
        app.handle().state<MainWindowService>().open = record_open;
    }
    NotchCell& cell() { return app.handle().state<NotchCell>(); }
    NotchState& state() { return *cell().state; }
    // The cell holds no state until the first news arrives, which counts as Hidden.
    NotchPhase phase() { return cell().state ? state().phase : NotchPhase::Hidden; }
    SimPanel& panel() { return app.platform.panel(); }
    void advance(double s) { app.platform.advance(seconds(s)); }
    // A point of the panel, in screen coordinates.
    Point on_screen(Point p) { return {state().geometry.panel_frame.x + p.x, state().geometry.panel_frame.y + p.y}; }
    Point middle(const Rect& r) { return {r.x + r.width / 2, r.y + r.height / 2}; }
    // Reads the value the panel presents now, mid-animation, rather than the layer's model value.
    double alpha(LayerId id) { return std::get<double>(panel().presentation(id, key_alpha)); }

    testing::SimApp app;
};

TEST_F(Notch, PeeksOpensClosesAndHides) {
    present_news(app.handle(), item(42));
    EXPECT_EQ(phase(), NotchPhase::Peek);
    EXPECT_TRUE(panel().shown);
    // The panel frame matches the default screen's geometry: 480 and 790, as traced in the
    // geometry test.
    EXPECT_EQ(panel().frame, (Rect{480, 790, 480, 110}));
    EXPECT_EQ(state().hit_rect, state().geometry.peek_rect);

    advance(0.8);
    EXPECT_EQ(phase(), NotchPhase::Peek);
    // The peek lasts 0.85 s, but phases change only on ticks, so the change shows at 0.9 s.
    advance(0.1);  // the first tick at or after 0.85 s
    EXPECT_EQ(phase(), NotchPhase::Open);
    EXPECT_EQ(state().hit_rect, state().geometry.open_rect);

    advance(4.1);
    EXPECT_EQ(phase(), NotchPhase::Open);
    // The card stays open about 4.2 s, then closes on the next tick, between 5.0 and 5.1 s.
    advance(0.1);
    EXPECT_EQ(phase(), NotchPhase::Closing);
    EXPECT_TRUE(panel().shown);
    advance(0.4);
    EXPECT_EQ(phase(), NotchPhase::Closing);
    advance(0.1);
    // Closing takes more than 0.4 s and at most 0.5 s before the panel is hidden and its tick
    // timer stops.
    EXPECT_EQ(phase(), NotchPhase::Hidden);
    EXPECT_FALSE(panel().shown);
    EXPECT_FALSE(panel().next_tick()) << "no timer once hidden";
    EXPECT_EQ(state().tree.at(LayerTree::root).alpha, 1) << "the panel's alpha is back";
    EXPECT_TRUE(state().tree.at(LayerTree::root).animations.empty());
}

TEST_F(Notch, StaysOpenWhileThePointerRestsOnIt) {
    present_news(app.handle(), item(42));
    advance(0.9);
    ASSERT_EQ(phase(), NotchPhase::Open);
    panel().pointer_at = on_screen(middle(state().geometry.open_rect));
    // While a tick sees the pointer over the open card, the close deadline keeps moving out.
    advance(10);
    EXPECT_EQ(phase(), NotchPhase::Open);
    EXPECT_EQ(panel().input_region, state().geometry.open_rect) << "takes clicks over the card";

    panel().pointer_at = {-1000, -1000};
    // The close deadline is 1.5 s after the last tick that saw the pointer inside.
    advance(1.4);  // 1.5 s after the last tick that saw the pointer inside
    EXPECT_EQ(phase(), NotchPhase::Open);
    EXPECT_EQ(panel().input_region, state().geometry.open_rect) << "clicks fall through off the card alone";
    advance(0.1);
    EXPECT_EQ(phase(), NotchPhase::Closing);
}

// A press or a tap the moment the card appears is the card's: no tick has
// seen the pointer yet, and none needs to.
TEST_F(Notch, TakesAClickFromItsFirstFrame) {
    present_news(app.handle(), item(42));
    ASSERT_EQ(phase(), NotchPhase::Peek);
    EXPECT_EQ(panel().input_region, state().geometry.peek_rect);
    // The input region is the peek rect from presentation on, so a click needs no tick that saw
    // the pointer first.
    EXPECT_TRUE(panel().click(middle(state().hit_rect)));
    EXPECT_EQ(opened, std::vector<std::string>{"velmorant-open-mail 42 /?view=mail&mail=42"});
}

TEST_F(Notch, WorkThatFindsItBusySkips) {
    present_news(app.handle(), item(1));
    // While the cell is marked in use, new items, ticks and clicks all leave the state alone.
    cell().in_use = true;

    present_news(app.handle(), item(2));
    EXPECT_EQ(state().target.id, 1u) << "a new item is dropped";
    advance(2);
    EXPECT_EQ(phase(), NotchPhase::Peek) << "ticks skip";
    // The input region is set by hand so that the click reaches the panel and is then skipped.
    panel().input_region = state().hit_rect;
    EXPECT_TRUE(panel().click(middle(state().hit_rect)));
    EXPECT_EQ(phase(), NotchPhase::Peek) << "a click skips";
    EXPECT_TRUE(opened.empty());

    cell().in_use = false;
    // The peek deadline passed while skipped, so the first tick after release opens the card.
    advance(0.1);
    EXPECT_EQ(phase(), NotchPhase::Open);
}

TEST_F(Notch, NewItemsReplaceTheContentAndRenewTheOpenTime) {
    present_news(app.handle(), item(1));
    advance(0.5);
    // A new item during the peek replaces the target but keeps the peek's deadline, so the card
    // still opens at 0.9 s.
    present_news(app.handle(), item(2, 7));
    EXPECT_EQ(state().target, (OpenTarget{OpenTarget::Kind::Project, 7}));
    advance(0.4);
    EXPECT_EQ(phase(), NotchPhase::Open) << "the peek kept its own deadline";

    advance(3);
    // The third item arrives at 3.9 s and renews the open time to about 8.1 s: open at 8.0,
    // closing by 8.2.
    present_news(app.handle(), item(3));
    advance(4.1);
    EXPECT_EQ(phase(), NotchPhase::Open) << "4.2 s from the third item";
    advance(0.2);
    EXPECT_EQ(phase(), NotchPhase::Closing);

    // An item that arrives while closing goes straight back to Open.
    present_news(app.handle(), item(4));
    EXPECT_EQ(phase(), NotchPhase::Open) << "reopens from the closing shape";
}

TEST_F(Notch, ReducedMotionFadesWithoutAPeek) {
    // With reduced motion there is no peek: the card opens at once and only the panel's alpha
    // fades, over 0.25 s.
    panel().reduce_motion_on = true;
    present_news(app.handle(), item(42));
    EXPECT_EQ(phase(), NotchPhase::Open);
    EXPECT_EQ(alpha(LayerTree::root), 0);
    EXPECT_EQ(alpha(state().layers.content), 1) << "the card is whole at once";
    app.platform.manual_clock().advance(seconds(0.125));
    double halfway = alpha(LayerTree::root);
    EXPECT_GT(halfway, 0);
    EXPECT_LT(halfway, 1);
    advance(0.125);
    EXPECT_EQ(alpha(LayerTree::root), 1);

    advance(4.0);
    ASSERT_EQ(phase(), NotchPhase::Closing);
    advance(0.25);
    // The fade out ends after 0.25 s, but the panel is hidden only on a later tick.
    EXPECT_EQ(alpha(LayerTree::root), 0);
    EXPECT_TRUE(panel().shown);
    advance(0.2);
    EXPECT_EQ(phase(), NotchPhase::Hidden);
}

TEST_F(Notch, AClickOpensTheTargetAndCloses) {
    struct Case {
        News news;
        const char* log_line;
        const char* opened;
    } cases[] = {
        {item(42), "Velmorant opens Mail(42) from the top of the screen", "velmorant-open-mail 42 /?view=mail&mail=42"},
        {item(42, 7), "Velmorant opens Project(7) from the top of the screen", "velmorant-open-project 7 /?pin=7"},
    };
    for (const Case& c : cases) {
        opened.clear();
        // Captures stderr so that the line logged for the open can be awaited.
        testing::CapturedOutput errors(2);
        present_news(app.handle(), c.news);
        advance(1);
        panel().pointer_at = on_screen(middle(state().geometry.open_rect));
        advance(0.1);
        ASSERT_TRUE(panel().click(middle(state().hit_rect)));
        EXPECT_EQ(phase(), NotchPhase::Closing);
        // While closing, a click over the open rect is not taken and falls through.
        EXPECT_FALSE(panel().click(middle(state().geometry.open_rect))) << "clicks fall through while closing";
        EXPECT_EQ(opened, std::vector<std::string>{c.opened});
        EXPECT_TRUE(errors.await(c.log_line));
        // Moving the pointer away lets the close go on to Hidden before the next case.
        panel().pointer_at = {-1000, -1000};
        advance(1);
        ASSERT_EQ(phase(), NotchPhase::Hidden);
    }
}

TEST_F(Notch, AnInterruptedOpeningReversesFromTheShapeOnScreen) {
    present_news(app.handle(), item(42));
    advance(0.9);
    // Moves the clock partway through the grow animation, so the presented path differs from the
    // model's final path.
    app.platform.manual_clock().advance(seconds(0.2));  // the card is half grown
    const LayerId fill = state().layers.fill;
    Path on_screen = std::get<Path>(panel().presentation(fill, key_path));
    ASSERT_NE(on_screen, state().tree.at(fill).path);

    // Closing starts from the presented shape, so what is on screen does not jump.
    close_notch(state(), app.handle().clock().now());
    EXPECT_EQ(std::get<Path>(panel().presentation(fill, key_path)), on_screen) << "no jump";
    Path closed = state().tree.at(fill).path;
    // After 0.38 s the close animation has reached the closed path.
    app.platform.manual_clock().advance(seconds(0.38));
    EXPECT_EQ(std::get<Path>(panel().presentation(fill, key_path)), closed);
}

TEST_F(Notch, APlacedMessageReachesThePopDownOnTheMainThread) {
    // queue_notch_mail from another thread only queues the item; the panel shows once the main run
    // loop runs.
    std::thread reader([handle = app.handle()] { queue_notch_mail(handle, item(5)); });
    reader.join();
    EXPECT_FALSE(panel().shown);
    app.platform.run_until_idle();
    EXPECT_TRUE(panel().shown);
    EXPECT_EQ(state().target.id, 5u);
}

// The pop-down belongs to its application: another one starts with none, and
// its ticks and clicks reach only its own.
TEST_F(Notch, EachApplicationHasAPopDownOfItsOwn) {
    present_news(app.handle(), item(1));
    // A second app with its own clock and panel; advancing it leaves the first app's pop-down
    // where it was.
    testing::SimApp other;
    other.handle().state<MainWindowService>().open = record_open;
    NotchCell& others = other.handle().state<NotchCell>();
    EXPECT_FALSE(others.state);

    present_news(other.handle(), item(2));
    other.platform.advance(seconds(0.9));
    ASSERT_EQ(others.state->phase, NotchPhase::Open);
    EXPECT_EQ(phase(), NotchPhase::Peek) << "the first application's clock stood still";
    other.platform.panel().input_region = others.state->hit_rect;
    EXPECT_TRUE(other.platform.panel().click(middle(others.state->hit_rect)));
    EXPECT_EQ(opened, std::vector<std::string>{"velmorant-open-mail 2 /?view=mail&mail=2"});
    EXPECT_EQ(others.state->phase, NotchPhase::Closing);
    EXPECT_EQ(state().target.id, 1u);
}

}  // namespace
}  // namespace velmorant
