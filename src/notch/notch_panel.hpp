#pragma once

// The new-mail pop-down at the top of the screen: its panel, its content and
// the entry point for a new item.

#include "notch/notch_state.hpp"

#include <string>

namespace velmorant {

// Any thread: the task a `placed` message posts to the main thread. Off the
// main thread it drops the item.
void show_news_on_main_thread(const AppHandle& app, const News& news);

// Main thread. Shows `news` in the pop-down; an item that arrives while the
// pop-down is busy on this thread is dropped.
void present_news(const AppHandle& app, const News& news);

// Main thread. Hides the panel and forgets the state, and with them the
// panel's hold on the application. For applications that end before the
// process does (tests).
void discard_notch(const AppHandle& app);

NotchState& build_notch_panel(NotchCell& cell, const AppHandle& app);
void fill_notch_content(NotchState& state, const News& news);
void layout_notch_content(NotchState& state);

// What a screen reader says for the card: title, line and button.
std::string notch_accessible_text(const News& news);

// The pill's background: brighter while the pointer is on the card.
Colour pill_colour(bool hovered);

}  // namespace velmorant
