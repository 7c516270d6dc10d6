/*
 * Derives the pop-down's panel placement and its three shape rectangles from the screen's frame
 * and visible frame, builds the twelve-element outline that hangs from a rectangle's top edge, and
 * reads "#RRGGBB" text as a colour. Every rectangle from notch_geometry has y plus height equal to
 * the panel height, so all of them share the panel's top edge. notch_outline is then given one of
 * those rectangles. Only measure_screen asks the platform for anything.
 */
#include "notch/notch_geometry.hpp"

#include <algorithm>
#include <optional>

namespace velmorant {
namespace {

// Multiplied by the shoulder radius, this gives the control-point offset of each quarter-turn
// shoulder curve.
constexpr double circle_constant = 0.55228475;
// The continuous corner reaches this far along each edge per point of radius.
constexpr double corner_reach = 1.52866483;

std::optional<int> hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}

// Two bytes as an unsigned hexadecimal number: two digits, or "+" and one.
std::optional<int> hex_group(char first, char second) {
    auto low = hex_digit(second);
    if (!low) return std::nullopt;
    if (first == '+') return *low;
    auto high = hex_digit(first);
    if (!high) return std::nullopt;
    return *high * 16 + *low;
}

}  // namespace

// With the fallback metrics, notch_geometry ends up with a strip height of 24.
ScreenMetrics measure_screen(PlatformPanel& panel) {
    if (auto screen = panel.primary_screen()) return *screen;
    return ScreenMetrics{{0, 0, 1440, 900}, {0, 0, 1440, 876}};
}

// No screen here has a camera housing (the desktop reports none), so the
// pop-down always grows out of the middle of the top panel.
NotchGeometry notch_geometry(const ScreenMetrics& screen) {
    double screen_top = screen.frame.top();
    double centre_x = screen.frame.x + screen.frame.width / 2;
    double thickness = screen_top - screen.visible_frame.top();
    // A thickness under 18, including none at all, is replaced by 24.
    double strip_height = thickness < 18 ? 24 : thickness;
    double peek_width = 64 + 68;
    // The peek is 132 wide, so the open card is 400. On the 1440-wide fallback the panel is 480 ×
    // 110 at x 480, the open rect starts at 40 and the closed line at 208.
    double open_width = std::max(peek_width + 32, 400.0);
    double panel_width = open_width + 80;
    double open_height = 70;
    double panel_height = open_height + 40;

    NotchGeometry geometry;
    geometry.panel_frame = {centre_x - panel_width / 2, screen_top - panel_height, panel_width, panel_height};
    geometry.closed_rect = {(panel_width - 64) / 2, panel_height, 64, 0};
    geometry.peek_rect = {(panel_width - peek_width) / 2, panel_height - strip_height, peek_width, strip_height};
    geometry.open_rect = {(panel_width - open_width) / 2, panel_height - open_height, open_width, open_height};
    geometry.strip_height = strip_height;
    return geometry;
}

NotchOutline notch_outline(const Rect& rect, double shoulder, double bottom) {
    using Kind = PathElement::Kind;
    double x = rect.x;
    double y = rect.y;
    double w = rect.width;
    double h = rect.height;
    double top = rect.top();
    double right = rect.right();
    double m = std::max(0.0, std::min(shoulder, h));
    double k = circle_constant * m;
    // m keeps the shoulder within the height. t keeps the bottom corners, which reach corner_reach
    // × t along each edge, within what the shoulder leaves of the height and within half the
    // width. For the open rect (70 high, shoulder 10, bottom 26), t stays 26. For the zero-height
    // closed rect both are 0, and the outline collapses onto its top edge.
    double t = std::max(0.0, std::min({bottom, (h - m) / corner_reach, (w / 2) / corner_reach}));

    auto move = [](Point p) { return PathElement{Kind::Move, p, {}, {}}; };
    auto line = [](Point p) { return PathElement{Kind::Line, p, {}, {}}; };
    auto curve = [](Point a, Point b, Point end) { return PathElement{Kind::Curve, a, b, end}; };
    // From outside the top-left corner: the left shoulder, down the left side, the bottom-left
    // corner as three curves, along the bottom, the bottom-right corner, up the right side, then
    // out through the right shoulder.
    return {
        move({x - m, top}),
        curve({x - m + k, top}, {x, top - m + k}, {x, top - m}),
        line({x, y + 1.52866483 * t}),
        curve({x, y + 1.08849323 * t}, {x, y + 0.86840689 * t}, {x + 0.065496 * t, y + 0.66993427 * t}),
        curve({x + 0.16905956 * t, y + 0.37282383 * t}, {x + 0.37282383 * t, y + 0.16905956 * t},
              {x + 0.66993427 * t, y + 0.065496 * t}),
        curve({x + 0.86840689 * t, y}, {x + 1.08849323 * t, y}, {x + 1.52866483 * t, y}),
        line({right - 1.52866483 * t, y}),
        curve({right - 1.08849323 * t, y}, {right - 0.86840689 * t, y}, {right - 0.66993427 * t, y + 0.065496 * t}),
        curve({right - 0.37282383 * t, y + 0.16905956 * t}, {right - 0.16905956 * t, y + 0.37282383 * t},
              {right - 0.065496 * t, y + 0.66993427 * t}),
        curve({right, y + 0.86840689 * t}, {right, y + 1.08849323 * t}, {right, y + 1.52866483 * t}),
        line({right, top - m}),
        curve({right, top - m + k}, {right + m - k, top}, {right + m, top}),
    };
}

// "#FF8000" gives 1, 128/255 and 0. A wrong length, a missing "#" or a bad digit gives the grey
// fallback.
Colour parse_hex_colour(std::string_view text) {
    constexpr Colour fallback{0.45, 0.45, 0.47, 1};
    if (text.size() != 7 || text[0] != '#') return fallback;
    auto red = hex_group(text[1], text[2]);
    auto green = hex_group(text[3], text[4]);
    auto blue = hex_group(text[5], text[6]);
    if (!red || !green || !blue) return fallback;
    return {*red / 255.0, *green / 255.0, *blue / 255.0, 1};
}

}  // namespace velmorant
