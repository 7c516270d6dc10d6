#pragma once

// Size, position and shape of the pop-down, from the first screen's metrics.
// Apart from measure_screen these are plain computations.

#include "desktop/geometry.hpp"
#include "desktop/panel.hpp"

#include <array>
#include <string_view>

namespace velmorant {

struct NotchGeometry {
    Rect panel_frame;  // screen coordinates
    // The shape's rectangles, panel coordinates.
    Rect closed_rect;  // a zero-height line at the top edge
    Rect peek_rect;
    Rect open_rect;
    double strip_height = 0;  // the top panel's thickness

    friend bool operator==(const NotchGeometry&, const NotchGeometry&) = default;
};

using NotchOutline = std::array<PathElement, 12>;

// Main thread. The first screen's metrics; a desktop without a screen gives
// a 1440 × 900 one with a menu bar of 24.
ScreenMetrics measure_screen(PlatformPanel& panel);

NotchGeometry notch_geometry(const ScreenMetrics& screen);

// The shape hanging from the top edge of `rect`: outward shoulders of radius
// `shoulder` at the top corners, continuous-curvature corners of radius
// `bottom` at the bottom. Starts and ends on the top edge.
NotchOutline notch_outline(const Rect& rect, double shoulder, double bottom);

// "#RRGGBB" as an opaque colour; anything else gives a neutral grey.
Colour parse_hex_colour(std::string_view text);

}  // namespace velmorant
