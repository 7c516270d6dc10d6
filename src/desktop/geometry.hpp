#pragma once

#include <vector>

namespace velmorant {

// Plain 2-D values for the panel and its layers. Lengths are points; y grows
// upward, as in the layer model's coordinates.
struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double top() const { return y + height; }
    double right() const { return x + width; }
    // Edges included.
    bool contains(Point p) const { return p.x >= x && p.x <= right() && p.y >= y && p.y <= top(); }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// Components in 0..1, meant as sRGB.
struct Colour {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
    friend bool operator==(const Colour&, const Colour&) = default;
};

// One element of a path: a move or a line uses `p1` only; a curve runs
// through control points `p1` and `p2` to its end point `p3`.
struct PathElement {
    enum class Kind { Move, Line, Curve };
    Kind kind = Kind::Move;
    Point p1;
    Point p2;
    Point p3;
    friend bool operator==(const PathElement&, const PathElement&) = default;
};

using Path = std::vector<PathElement>;

}  // namespace velmorant
