#pragma once

#include "desktop/panel.hpp"

#include <optional>

namespace velmorant {

class ManualClock;

// The pop-down panel of the simulated desktop: a screen, a pointer and the
// accessibility switches the test chooses, and a record of what was shown.
// Its ticks run on the manual clock (SimPlatform::advance).
class SimPanel final : public PlatformPanel {
public:
    explicit SimPanel(const Clock& clock) : clock_(clock) {}

    std::optional<ScreenMetrics> primary_screen() override { return screen; }
    bool reduce_motion() override { return reduce_motion_on; }
    bool increase_contrast() override { return increase_contrast_on; }
    Point pointer() override { return pointer_at; }
    // Every byte is half the font size wide; a line is 1.2 font sizes high.
    TextSize measure_text(std::string_view text, double size, double weight) override;
    void show(const LayerTree& tree, Rect frame) override;
    void changed() override { ++changes; }
    void hide() override;
    void set_input_region(std::optional<Rect> region) override { input_region = region; }
    void set_click_handler(std::function<void(Point)> handler) override { click_handler_ = std::move(handler); }
    void set_accessible_text(const std::string& text) override { accessible_text = text; }
    void start_ticks(Duration interval, std::function<void()> tick) override;
    void stop_ticks() override;

    // --- test controls ---
    // A press at `point` (panel coordinates): reaches the handler only inside
    // the input region; answers whether it did.
    bool click(Point point);
    // When the next tick is due, if ticks run.
    std::optional<Instant> next_tick() const;
    // Runs the tick that is due and schedules the next.
    void fire_tick();
    // The value of `key` of layer `id` on screen now.
    AnimatedValue presentation(LayerId id, std::string_view key) const;

    // --- chosen by the test ---
    std::optional<ScreenMetrics> screen = ScreenMetrics{{0, 0, 1440, 900}, {0, 0, 1440, 876}};
    bool reduce_motion_on = false;
    bool increase_contrast_on = false;
    Point pointer_at{-1000, -1000};

    // --- what happened ---
    const LayerTree* tree = nullptr;  // while shown
    Rect frame;
    bool shown = false;
    int shows = 0;
    int changes = 0;
    std::optional<Rect> input_region;
    std::string accessible_text;

private:
    const Clock& clock_;
    std::function<void(Point)> click_handler_;
    std::function<void()> tick_;
    Duration tick_interval_{};
    std::optional<Instant> next_tick_;
};

}  // namespace velmorant
