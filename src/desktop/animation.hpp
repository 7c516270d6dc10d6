#pragma once

// Timing and interpolation shared by both platforms, so that what the sim
// answers is what the desktop draws, and a new animation can start from the
// value on screen.

#include "base/clock.hpp"
#include "desktop/geometry.hpp"

#include <variant>

namespace velmorant {

// The inner control points of a cubic timing curve from (0, 0) to (1, 1).
struct TimingCurve {
    float x1 = 0;
    float y1 = 0;
    float x2 = 1;
    float y2 = 1;
};

// The curve's progress at the fraction `t` of the time (clamped to 0..1).
// A curve whose y runs above 1 overshoots.
double curve_progress(const TimingCurve& curve, double t);

// What a layer animates.
using AnimatedValue = std::variant<double, Point, Colour, Path>;

// `from` + (`to` − `from`) · `progress`. Paths of different shapes cannot be
// blended and give `to`; so do values of different types.
AnimatedValue interpolate(const AnimatedValue& from, const AnimatedValue& to, double progress);

struct Animation {
    AnimatedValue from;
    AnimatedValue to;
    Instant start;
    Duration duration{};
    TimingCurve curve;

    bool running(Instant now) const { return now < start + duration; }
};

// The value that the animation shows at `now`: `from` before it starts and
// `to` once it is over.
AnimatedValue presentation(const Animation& animation, Instant now);

// Seconds as a clock duration.
Duration seconds(double value);

}  // namespace velmorant
