#pragma once

// The pop-down's phases: it peeks out of the top edge, opens into a card,
// stays while the pointer rests on it, and shrinks back before it hides.

#include "notch/notch_state.hpp"

#include <string>

namespace velmorant {

inline constexpr TimingCurve curve_glide{0.2f, 0.8f, 0.3f, 1.0f};
inline constexpr TimingCurve curve_spring{0.32f, 1.32f, 0.6f, 1.0f};  // overshoots
inline constexpr TimingCurve curve_retract{0.4f, 0.0f, 0.2f, 1.0f};
inline constexpr TimingCurve curve_fade{0.5f, 0.0f, 0.75f, 0.2f};

inline constexpr double notch_tick_interval = 0.1;
inline constexpr double notch_peek_time = 0.85;
inline constexpr double notch_open_time = 4.2;
inline constexpr double notch_hover_hold = 1.5;
inline constexpr double notch_closing_time = 0.42;

// A new item was just filled in; `app` is the one whose ticks drive it.
void show_notch(const AppHandle& app, NotchState& state);
void expand_notch(NotchState& state, Instant now);
void close_notch(NotchState& state, Instant now);
// One tick.
void step_notch(NotchState& state, Instant now);
void update_notch_hover(NotchState& state);

void set_notch_outline(NotchState& state, const Rect& rect, TimingCurve curve, double shoulder, double bottom,
                       double duration, Instant now);
void set_notch_edge(NotchState& state, bool on, TimingCurve curve, double duration, Instant now);

// Tells the platform about changes to the tree since the last time.
void publish_notch(NotchState& state);

// The repeating tick, and a press on the panel (panel coordinates), for
// `app`'s pop-down; both skip their work while it is busy.
void tick_notch(const AppHandle& app);
void handle_notch_click(const AppHandle& app, Point point);

// "Mail(42)", "Project(7)".
std::string describe_open_target(const OpenTarget& target);

}  // namespace velmorant
