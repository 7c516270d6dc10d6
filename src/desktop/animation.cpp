/*
 * Evaluates cubic timing curves and blends animated values between two endpoints. curve_progress
 * uses solve_for_x to find the curve parameter whose x equals the time fraction, then returns the
 * curve's y at that parameter. presentation turns an Animation and a time into that fraction and
 * passes the resulting progress to interpolate, whose Blend visitor mixes each value type
 * component by component.
 */
#include "desktop/animation.hpp"

#include <algorithm>
#include <cmath>

namespace velmorant {
namespace {

double bezier(double a, double b, double s) {
    // One coordinate of the cubic through 0, a, b, 1.
    double r = 1 - s;
    // With TimingCurve's default control coordinates, 0 and 1, this is 3s² − 2s³ for both x and y,
    // so x equals y and the default curve is linear: t = 0.5 gives s = 0.5 with zero error.
    return 3 * r * r * s * a + 3 * r * s * s * b + s * s * s;
}

double bezier_slope(double a, double b, double s) {
    double r = 1 - s;
    return 3 * r * r * a + 6 * r * s * (b - a) + 3 * s * s * (1 - b);
}

// The curve parameter whose x is `t`: Newton's method, with bisection where
// the slope is too flat to trust.
double solve_for_x(double x1, double x2, double t) {
    // Newton's method starts from s = t; after 12 steps without an error below 1e-10, it also
    // falls through to bisection.
    double s = t;
    for (int i = 0; i < 12; ++i) {
        double error = bezier(x1, x2, s) - t;
        if (std::abs(error) < 1e-10) return s;
        double slope = bezier_slope(x1, x2, s);
        if (std::abs(slope) < 1e-6) break;
        s -= error / slope;
    }
    // Bisection starts again from s = t over the full range 0..1 and halves the interval at most
    // 60 times.
    double low = 0;
    double high = 1;
    s = t;
    for (int i = 0; i < 60; ++i) {
        double x = bezier(x1, x2, s);
        if (std::abs(x - t) < 1e-10) break;
        (x < t ? low : high) = s;
        s = (low + high) / 2;
    }
    return s;
}

// With p above 1, which an overshooting curve produces, mix extrapolates: mix(0, 10, 1.2) is 12.
double mix(double a, double b, double p) { return a + (b - a) * p; }
Point mix(Point a, Point b, double p) { return {mix(a.x, b.x, p), mix(a.y, b.y, p)}; }

struct Blend {
    double p;
    AnimatedValue operator()(double a, double b) const { return mix(a, b, p); }
    AnimatedValue operator()(Point a, Point b) const { return mix(a, b, p); }
    AnimatedValue operator()(const Colour& a, const Colour& b) const {
        return Colour{mix(a.red, b.red, p), mix(a.green, b.green, p), mix(a.blue, b.blue, p), mix(a.alpha, b.alpha, p)};
    }
    AnimatedValue operator()(const Path& a, const Path& b) const {
        if (a.size() != b.size()) return b;
        Path out(b.size());
        for (size_t i = 0; i < b.size(); ++i) {
            if (a[i].kind != b[i].kind) return b;
            out[i] = {b[i].kind, mix(a[i].p1, b[i].p1, p), mix(a[i].p2, b[i].p2, p), mix(a[i].p3, b[i].p3, p)};
        }
        return out;
    }
    template <class A, class B>
    AnimatedValue operator()(const A&, const B& b) const {
        return b;
    }
};

}  // namespace

double curve_progress(const TimingCurve& curve, double t) {
    t = std::clamp(t, 0.0, 1.0);
    // The two ends are returned exactly, without solving.
    if (t == 0 || t == 1) return t;
    return bezier(curve.y1, curve.y2, solve_for_x(curve.x1, curve.x2, t));
}

AnimatedValue interpolate(const AnimatedValue& from, const AnimatedValue& to, double progress) {
    return std::visit(Blend{progress}, from, to);
}

AnimatedValue presentation(const Animation& animation, Instant now) {
    // A zero duration never counts as running, so it returns `to` and the division below never
    // divides by zero.
    if (!animation.running(now)) return animation.to;
    if (now <= animation.start) return animation.from;
    // Example: at start + 50 ms with a duration of 200 ms, t is 0.25.
    double t = std::chrono::duration<double>(now - animation.start) / std::chrono::duration<double>(animation.duration);
    return interpolate(animation.from, animation.to, curve_progress(animation.curve, t));
}

Duration seconds(double value) { return std::chrono::round<Duration>(std::chrono::duration<double>(value)); }

}  // namespace velmorant
