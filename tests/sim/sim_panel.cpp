/*
 * Records what the runtime shows in the panel and drives its ticks from the given clock;
 * SimPlatform::advance() reads next_tick() and calls fire_tick() at each due instant. Text is
 * measured by a fixed rule rather than by fonts.
 */
#include "sim/sim_panel.hpp"

namespace velmorant {

TextSize SimPanel::measure_text(std::string_view text, double size, double) {
    // Example: "abcd" at size 10 measures 20 wide and 12 high; the weight is ignored.
    return {static_cast<double>(text.size()) * size / 2, size * 1.2};
}

void SimPanel::show(const LayerTree& shown_tree, Rect shown_frame) {
    tree = &shown_tree;
    frame = shown_frame;
    shown = true;
    ++shows;
}

void SimPanel::hide() {
    tree = nullptr;
    shown = false;
}

void SimPanel::start_ticks(Duration interval, std::function<void()> tick) {
    tick_ = std::move(tick);
    tick_interval_ = interval;
    // The first tick is due one interval after the start, not at once.
    next_tick_ = clock_.now() + interval;
}

void SimPanel::stop_ticks() {
    tick_ = nullptr;
    next_tick_.reset();
}

bool SimPanel::click(Point point) {
    if (!shown || !input_region || !input_region->contains(point) || !click_handler_) return false;
    click_handler_(point);
    return true;
}

std::optional<Instant> SimPanel::next_tick() const { return next_tick_; }

void SimPanel::fire_tick() {
    if (!next_tick_ || !tick_) return;
    *next_tick_ += tick_interval_;
    auto tick = tick_;  // the tick may stop the ticks
    tick();
}

AnimatedValue SimPanel::presentation(LayerId id, std::string_view key) const {
    // presentation() reads through tree, so it needs a shown panel.
    return presentation_value(tree->at(id), key, clock_.now());
}

}  // namespace velmorant
