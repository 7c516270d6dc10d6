/*
 * Checks the pop-down's geometry: where its panel sits on a screen and how tall its top strip is,
 * the outline path drawn for its shape with radii clamped to the room available, and hex colour
 * parsing with a grey fallback. Screen rectangles grow upwards from the bottom. The panel is 480
 * by 110, centred on the screen and hung from its top edge. Each case gives expected values whole,
 * so a change to any part of the geometry shows as one mismatch.
 */
#include "notch/notch_geometry.hpp"

#include "sim/sim_platform.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace velmorant {
namespace {

ScreenMetrics screen(Rect frame, Rect visible) { return {frame, visible}; }

// The top panel's height is the frame height minus the visible height: 900 minus 876 gives 24. The
// panel frame is x = (1440 - 480) / 2 = 480 and y = 900 - 110 = 790, and the strip rect sits at
// 110 - 24 = 86. On the offset screen the same steps give x = -1440 + 480 = -960 and y = 200 + 900
// - 110 = 990. A hidden panel (height 0) falls back to 24.
TEST(NotchGeometry, HangsFromTheMiddleOfTheTopPanel) {
    struct Case {
        const char* what;
        ScreenMetrics screen;
        NotchGeometry geometry;
    } cases[] = {
        {"the default screen",
         screen({0, 0, 1440, 900}, {0, 0, 1440, 876}),
         {{480, 790, 480, 110}, {208, 110, 64, 0}, {174, 86, 132, 24}, {40, 40, 400, 70}, 24}},
        {"a panel of 30",
         screen({0, 0, 1512, 982}, {0, 0, 1512, 952}),
         {{516, 872, 480, 110}, {208, 110, 64, 0}, {174, 80, 132, 30}, {40, 40, 400, 70}, 30}},
        {"a hidden panel",
         screen({0, 0, 1440, 900}, {0, 0, 1440, 900}),
         {{480, 790, 480, 110}, {208, 110, 64, 0}, {174, 86, 132, 24}, {40, 40, 400, 70}, 24}},
        {"a panel of 18 stays",
         screen({0, 0, 1440, 900}, {0, 0, 1440, 882}),
         {{480, 790, 480, 110}, {208, 110, 64, 0}, {174, 92, 132, 18}, {40, 40, 400, 70}, 18}},
        {"a screen away from the origin",
         screen({-1440, 200, 1440, 900}, {-1440, 200, 1440, 876}),
         {{-960, 990, 480, 110}, {208, 110, 64, 0}, {174, 86, 132, 24}, {40, 40, 400, 70}, 24}},
    };
    for (const Case& c : cases) EXPECT_EQ(notch_geometry(c.screen), c.geometry) << c.what;

    // Just under 18 counts as no panel at all.
    EXPECT_EQ(notch_geometry(screen({0, 0, 1440, 900}, {0, 0, 1440, 882.1})).strip_height, 24);
}

// With the panel's screen reset, measure_screen reports the default 1440 by 900 screen with its
// 24-high top panel.
TEST(NotchGeometry, WithoutAScreenMeasuresTheDefault) {
    SimPlatform platform;
    platform.panel().screen.reset();
    ScreenMetrics measured = measure_screen(platform.panel());
    EXPECT_EQ(measured.frame, (Rect{0, 0, 1440, 900}));
    EXPECT_EQ(measured.visible_frame, (Rect{0, 0, 1440, 876}));
}

// Outline points come from curve arithmetic, so they are compared to within 1e-6 rather than
// exactly.
void expect_near(Point actual, Point expected, const char* what) {
    EXPECT_NEAR(actual.x, expected.x, 1e-6) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-6) << what;
}

TEST(NotchOutline, HangsFromTheTopEdge) {
    using Kind = PathElement::Kind;
    // Rect {40, 40, 400, 94} has its top edge at y = 134. With a shoulder of 10, the path starts
    // 10 outside the left side at (30, 134) and comes down to (40, 124). Three curves turn each
    // bottom corner, and the right side mirrors the left, ending at (450, 134).
    NotchOutline open = notch_outline({40, 40, 400, 94}, 10, 26);
    EXPECT_EQ(open[0].kind, Kind::Move);
    expect_near(open[0].p1, {30, 134}, "start on the top edge, shoulder out");
    expect_near(open[1].p3, {40, 124}, "shoulder ends on the side");
    EXPECT_EQ(open[2].kind, Kind::Line);
    expect_near(open[2].p1, {40, 79.74528558}, "side down to the corner");
    expect_near(open[5].p3, {79.74528558, 40}, "corner ends on the bottom");
    expect_near(open[6].p1, {400.25471442, 40}, "bottom edge");
    expect_near(open[10].p1, {440, 124}, "right side up");
    expect_near(open[11].p3, {450, 134}, "end on the top edge");
    for (auto i : {1u, 3u, 4u, 5u, 7u, 8u, 9u, 11u}) EXPECT_EQ(open[i].kind, Kind::Curve) << i;
}

// Each case clamps the radii. A shoulder of 30 on a 10-high shape is cut to 10, so the start is at
// x = -10. A bottom radius of 26 is cut to the height of 20, leaving no side, or to half the
// width, 10. Negative radii act as zero.
TEST(NotchOutline, RadiiAreCutToTheRoom) {
    struct Case {
        const char* what;
        Rect rect;
        double shoulder, bottom;
        Point side_end;  // element 2: where the side meets the corner
        Point start;     // element 0
    } cases[] = {
        {"a shoulder taller than the shape", {0, 0, 100, 10}, 30, 0, {0, 0}, {-10, 10}},
        {"a bottom radius over the height", {0, 0, 400, 20}, 0, 26, {0, 20}, {0, 20}},
        {"a bottom radius over half the width", {0, 0, 20, 100}, 0, 26, {0, 10}, {0, 100}},
        {"negative radii", {0, 0, 100, 50}, -5, -5, {0, 0}, {0, 50}},
    };
    for (const Case& c : cases) {
        NotchOutline outline = notch_outline(c.rect, c.shoulder, c.bottom);
        expect_near(outline[2].p1, c.side_end, c.what);
        expect_near(outline[0].p1, c.start, c.what);
    }

    // A zero-height rectangle collapses onto the top edge.
    for (const PathElement& element : notch_outline({208, 110, 64, 0}, 0, 0)) {
        for (Point p : {element.p1, element.p3}) {
            if (element.kind != PathElement::Kind::Curve && &p != &element.p1) continue;
            EXPECT_EQ(p.y, 110);
            EXPECT_GE(p.x, 208);
            EXPECT_LE(p.x, 272);
        }
    }
}

// Only '#' followed by six hex digits parses; everything else, including the empty string, gives
// the grey. Each pair is read as a number, so a plus sign reads as a digit pair such as "+1" = 1,
// while a minus sign is refused.
TEST(ParseHexColour, ReadsOnlySevenByteHex) {
    constexpr Colour grey{0.45, 0.45, 0.47, 1};
    struct Case {
        const char* text;
        Colour colour;
    } cases[] = {
        {"#1A2B3C", {26 / 255.0, 43 / 255.0, 60 / 255.0, 1}},
        {"#1a2b3c", {26 / 255.0, 43 / 255.0, 60 / 255.0, 1}},
        {"#+1+2+3", {1 / 255.0, 2 / 255.0, 3 / 255.0, 1}},
        {"1A2B3C", grey},
        {"#1A2B3", grey},
        {"#1A2B3C0", grey},
        {"#1G2B3C", grey},
        {"#-1-2-3", grey},
        {"# 12B3C", grey},
        {"#\xc3\xa9"
         "2B3C",
         grey},
        {"", grey},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_hex_colour(c.text), c.colour) << c.text;
}

}  // namespace
}  // namespace velmorant
