/*
 * Checks the animation helpers: timing curves that clamp progress to their ends, interpolation of
 * each value kind, and layers whose model value changes at once while the presented value follows
 * the running animation, including a reversal midway and a tree of layers.
 */
#include "desktop/animation.hpp"
#include "desktop/layers.hpp"

#include <gtest/gtest.h>

namespace velmorant {
namespace {

constexpr TimingCurve linear{0, 0, 1, 1};
constexpr TimingCurve ease{0.4f, 0.0f, 0.2f, 1.0f};
// Its second control point rises above 1, so progress goes past the end value before settling.
constexpr TimingCurve overshoot{0.32f, 1.32f, 0.6f, 1.0f};

TEST(TimingCurve, RunsFromZeroToOne) {
    for (TimingCurve curve : {linear, ease, overshoot}) {
        EXPECT_EQ(curve_progress(curve, 0), 0);
        EXPECT_EQ(curve_progress(curve, 1), 1);
        // Times outside 0 to 1 are clamped to the ends.
        EXPECT_EQ(curve_progress(curve, -3), 0);
        EXPECT_EQ(curve_progress(curve, 7), 1);
    }
    for (double t : {0.1, 0.25, 0.5, 0.9}) EXPECT_NEAR(curve_progress(linear, t), t, 1e-6);
    // Ease in and out: slow at both ends, symmetric about the middle here.
    EXPECT_LT(curve_progress(ease, 0.2), 0.2);
    EXPECT_GT(curve_progress(ease, 0.8), 0.8);
    double peak = 0;
    // Samples 0.01 to 0.99; the overshoot curve must exceed 1 somewhere among them.
    for (int i = 1; i < 100; ++i) peak = std::max(peak, curve_progress(overshoot, i / 100.0));
    EXPECT_GT(peak, 1.0);
}

TEST(Interpolate, BlendsNumbersPointsColoursAndPaths) {
    // 2 + (4 − 2) × 0.25 = 2.5; points and colours blend each coordinate the same way.
    EXPECT_EQ(std::get<double>(interpolate(2.0, 4.0, 0.25)), 2.5);
    EXPECT_EQ(std::get<Point>(interpolate(Point{0, 10}, Point{10, 0}, 0.5)), (Point{5, 5}));
    EXPECT_EQ(std::get<Colour>(interpolate(Colour{0, 0, 0, 0}, Colour{1, 1, 1, 1}, 0.5)), (Colour{.5, .5, .5, .5}));
    using Kind = PathElement::Kind;
    Path a{{Kind::Move, {0, 0}, {}, {}}, {Kind::Curve, {0, 0}, {2, 2}, {4, 4}}};
    Path b{{Kind::Move, {10, 0}, {}, {}}, {Kind::Curve, {10, 0}, {12, 2}, {14, 4}}};
    Path half = std::get<Path>(interpolate(a, b, 0.5));
    EXPECT_EQ(half[0].p1, (Point{5, 0}));
    // Element 1's p3 goes from (4, 4) to (14, 4), so halfway is (9, 4).
    EXPECT_EQ(half[1].p3, (Point{9, 4}));
    // Paths that do not match element for element jump to their end.
    Path other{{Kind::Move, {1, 1}, {}, {}}};
    EXPECT_EQ(std::get<Path>(interpolate(a, other, 0.5)), other);
}

TEST(AnimateLayer, AnInterruptedAnimationReversesFromTheScreen) {
    Instant t0{};
    Layer layer;
    // A zero duration sets the value without adding an animation.
    animate_layer(layer, key_alpha, 0.0, linear, seconds(0), t0);
    EXPECT_TRUE(layer.animations.empty());

    animate_layer(layer, key_alpha, 1.0, linear, seconds(1), t0);
    EXPECT_EQ(layer.alpha, 1);  // the model holds the end value at once
    EXPECT_NEAR(std::get<double>(presentation_value(layer, key_alpha, t0 + seconds(0.4))), 0.4, 1e-7);

    // Reversed at 0.4 s: it starts from what shows, not from either end.
    Instant t1 = t0 + seconds(0.4);
    animate_layer(layer, key_alpha, 0.0, linear, seconds(1), t1);
    EXPECT_NEAR(std::get<double>(presentation_value(layer, key_alpha, t1)), 0.4, 1e-7);
    // From 0.4 towards 0 over one second: halfway there, 0.4 − 0.4 × 0.5 = 0.2.
    EXPECT_NEAR(std::get<double>(presentation_value(layer, key_alpha, t1 + seconds(0.5))), 0.2, 1e-7);
    EXPECT_EQ(std::get<double>(presentation_value(layer, key_alpha, t1 + seconds(2))), 0);

    // An immediate change drops the running animation.
    animate_layer(layer, key_alpha, 0.7, linear, seconds(0), t1 + seconds(0.1));
    EXPECT_EQ(std::get<double>(presentation_value(layer, key_alpha, t1 + seconds(0.1))), 0.7);

    LayerTree tree;
    LayerId id = tree.add(LayerTree::root, Layer{});
    animate_layer(tree.at(id), key_origin, Point{4, 8}, linear, seconds(1), t0);
    EXPECT_TRUE(tree.animating(t0 + seconds(0.5)));
    // At exactly its end time the animation no longer counts as running.
    EXPECT_FALSE(tree.animating(t0 + seconds(1)));
    // Halfway to (4, 8) is (2, 4); the size stays zero.
    EXPECT_EQ(presented_layer(tree.at(id), t0 + seconds(0.5)).frame, (Rect{2, 4, 0, 0}));
}

}  // namespace
}  // namespace velmorant
