#pragma once

#include "base/clock.hpp"
#include "desktop/layers.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmorant {

// The first screen's metrics, in screen coordinates with the origin at the
// bottom-left of the primary screen and y growing upward.
struct ScreenMetrics {
    Rect frame;
    Rect visible_frame;  // less the panels the desktop keeps on screen
};

struct TextSize {
    double width = 0;
    double height = 0;
};

// A borderless, non-activating panel above every window, drawn from a layer
// tree. Every method runs on the main thread.
class PlatformPanel {
public:
    virtual ~PlatformPanel() = default;

    // The primary screen, or none when there is none.
    virtual std::optional<ScreenMetrics> primary_screen() = 0;
    // The desktop's accessibility settings, read at the moment of asking.
    virtual bool reduce_motion() = 0;
    virtual bool increase_contrast() = 0;
    // The pointer, in screen coordinates.
    virtual Point pointer() = 0;
    // One line of text in the system font at `size` and `weight` (0 regular,
    // 0.3 semibold), as a label would show it.
    virtual TextSize measure_text(std::string_view text, double size, double weight) = 0;

    // Draws `tree` in a panel with `frame` (screen coordinates) from now on;
    // the tree outlives the panel's next hide(). The platform redraws while
    // any animation of the tree runs, and after every changed().
    virtual void show(const LayerTree& tree, Rect frame) = 0;
    // The tree changed outside an animation, or a new animation began.
    virtual void changed() = 0;
    virtual void hide() = 0;
    // Where the panel takes the pointer (panel coordinates); none lets every
    // click through to the windows below.
    virtual void set_input_region(std::optional<Rect> region) = 0;
    // `handler` gets every primary-button press on the panel, in panel
    // coordinates.
    virtual void set_click_handler(std::function<void(Point)> handler) = 0;
    // What a screen reader says for the panel.
    virtual void set_accessible_text(const std::string& text) = 0;

    // Calls `tick` every `interval` until stop_ticks(); a second start
    // replaces the first.
    virtual void start_ticks(Duration interval, std::function<void()> tick) = 0;
    virtual void stop_ticks() = 0;
};

}  // namespace velmorant
