/*
 * Drives the pop-down through Hidden, Peek, Open and Closing. Each phase change starts keyed layer
 * animations through animate, which marks the tree dirty, and sets a deadline. A tick every 0.1 s
 * is started by a show from Hidden and stopped when closing finishes. On each tick, step_notch
 * moves on once the deadline has passed, and publish_notch then tells the platform. Ticks and
 * clicks both take the cell's in-use flag first and skip their work while it is held.
 */
#include "notch/notch_phases.hpp"

#include "base/log.hpp"
#include "notch/notch_panel.hpp"
#include "runtime/main_window_service.hpp"

#include <fmt/format.h>

namespace velmorant {
namespace {

Instant now_of(const NotchState& state) { return state.clock->now(); }

void animate(NotchState& state, LayerId id, std::string_view key, AnimatedValue value, TimingCurve curve,
             double duration, Instant now) {
    animate_layer(state.tree.at(id), key, std::move(value), curve, seconds(duration), now);
    state.dirty = true;
}

// A zero-length animation, so the value holds from now.
void set_now(NotchState& state, LayerId id, std::string_view key, AnimatedValue value, Instant now) {
    animate(state, id, key, std::move(value), curve_glide, 0, now);
}

void animate_marks(NotchState& state, std::string_view key, AnimatedValue icon, AnimatedValue dot, TimingCurve curve,
                   double duration, Instant now) {
    animate(state, state.layers.icon, key, std::move(icon), curve, duration, now);
    animate(state, state.layers.dot, key, std::move(dot), curve, duration, now);
}

void set_up_show(const AppHandle& app, NotchState& state, Instant now) {
    PlatformPanel& panel = *state.panel;
    // Read again at each show, together with the screen metrics, so a changed setting or screen
    // applies to the next item.
    state.reduce_motion = panel.reduce_motion();
    state.geometry = notch_geometry(measure_screen(panel));
    const NotchGeometry& g = state.geometry;
    const NotchLayers& ids = state.layers;
    bool increase_contrast = panel.increase_contrast();

    Rect bounds{0, 0, g.panel_frame.width, g.panel_frame.height};
    for (LayerId id : {ids.backdrop, ids.host, ids.fill, ids.content_mask, ids.stroke})
        state.tree.at(id).frame = bounds;
    Layer& stroke = state.tree.at(ids.stroke);
    stroke.stroke_fade = 14;
    stroke.stroke = Colour{1, 1, 1, increase_contrast ? 0.5 : 0.18};

    state.hit_rect = g.closed_rect;
    // Snaps to the closed line with no edge or shadow, whatever the last close left behind.
    set_notch_outline(state, g.closed_rect, curve_retract, 0, 0, 0, now);
    set_notch_edge(state, false, curve_retract, 0, now);
    state.hovered = false;

    // The open rect inset 16 on each side, matching the content_width that layout_notch_content
    // uses.
    state.tree.at(ids.content).frame = {g.open_rect.x + 16, g.open_rect.y, g.open_rect.width - 32, g.open_rect.height};
    layout_notch_content(state);

    const Rect& peek = g.peek_rect;
    // Centred in the strip: with a strip of 24, the 12-high icon sits 6 from the peek rect's y.
    state.tree.at(ids.icon).frame = {peek.x + 9.5, peek.y + (g.strip_height - 12) / 2, 15, 12};
    state.tree.at(ids.dot).frame = {peek.right() - 20.5, peek.y + (g.strip_height - 7) / 2, 7, 7};
    for (LayerId id : {ids.icon, ids.dot, ids.content}) set_now(state, id, key_alpha, 0.0, now);
    // Drops the origin moves a reduced-motion expand leaves behind, so the marks start from these
    // frames.
    for (LayerId id : {ids.icon, ids.dot}) state.tree.at(id).animations.erase(key_origin);
    set_now(state, LayerTree::root, key_alpha, 1.0, now);
    // The card takes clicks from its first frame: a press or a tap right
    // after it appears must not reach the page underneath.
    panel.set_input_region(state.hit_rect);
    panel.show(state.tree, g.panel_frame);

    if (!state.ticking) {
        panel.start_ticks(seconds(notch_tick_interval), [app] { tick_notch(app); });
        state.ticking = true;
    }
}

void start_peek(NotchState& state, Instant now) {
    state.hit_rect = state.geometry.peek_rect;
    state.panel->set_input_region(state.hit_rect);
    set_notch_outline(state, state.geometry.peek_rect, curve_glide, 6, 12, 0.32, now);
    set_notch_edge(state, true, curve_glide, 0.32, now);
    animate_marks(state, key_alpha, 1.0, 1.0, curve_glide, 0.32, now);
    state.phase = NotchPhase::Peek;
    state.deadline = now + seconds(notch_peek_time);
}

void finish_closing(NotchState& state) {
    state.panel->hide();
    // A reduced-motion close leaves the root at alpha 0, so it is reset here for the next show.
    // The phase is already Hidden, so publish_notch reports this only after a show.
    set_now(state, LayerTree::root, key_alpha, 1.0, now_of(state));
    state.phase = NotchPhase::Hidden;
    state.panel->stop_ticks();
    state.ticking = false;
}

void open_target(const AppHandle& app, const OpenTarget& target) {
    auto open = app.state<MainWindowService>().open;
    if (target.kind == OpenTarget::Kind::Mail) {
        open(app, "velmorant-open-mail", target.id, fmt::format("/?view=mail&mail={}", target.id));
    } else {
        open(app, "velmorant-open-project", target.id, fmt::format("/?pin={}", target.id));
    }
}

}  // namespace

void set_notch_outline(NotchState& state, const Rect& rect, TimingCurve curve, double shoulder, double bottom,
                       double duration, Instant now) {
    NotchOutline outline = notch_outline(rect, shoulder, bottom);
    Path path(outline.begin(), outline.end());
    // Fill, mask and stroke get the same path and timing, so the clip and the outline stay on the
    // fill.
    for (LayerId id : {state.layers.fill, state.layers.content_mask, state.layers.stroke}) {
        animate(state, id, key_path, path, curve, duration, now);
    }
}

void set_notch_edge(NotchState& state, bool on, TimingCurve curve, double duration, Instant now) {
    animate(state, state.layers.stroke, key_opacity, on ? 1.0 : 0.0, curve, duration, now);
    animate(state, state.layers.fill, key_shadow_opacity, on ? 0.5 : 0.0, curve, duration, now);
}

void show_notch(const AppHandle& app, NotchState& state) {
    Instant now = now_of(state);
    switch (state.phase) {
    // An open card stays and restarts its 4.2 s. A closing one expands again. A peek becomes the
    // card on its own deadline, showing the new content.
    case NotchPhase::Open: state.deadline = now + seconds(notch_open_time); return;
    case NotchPhase::Closing: expand_notch(state, now); return;
    case NotchPhase::Peek: return;
    case NotchPhase::Hidden: break;
    }
    set_up_show(app, state, now);
    // With reduced motion there is no peek: the root is hidden at once, and expand_notch fades it
    // in over 0.25 s while everything else is set instantly.
    if (!state.reduce_motion) return start_peek(state, now);
    set_now(state, LayerTree::root, key_alpha, 0.0, now);
    expand_notch(state, now);
}

void expand_notch(NotchState& state, Instant now) {
    const NotchGeometry& g = state.geometry;
    const Rect& open = g.open_rect;
    state.hit_rect = open;
    state.panel->set_input_region(state.hit_rect);
    // Used only in the reduced-motion branch, where the already hidden marks jump straight to
    // these points.
    Point icon_target{open.x + 16, open.top() - (g.strip_height + 12) / 2};
    Point dot_target{open.right() - 23, open.top() - (g.strip_height + 7) / 2};
    const NotchLayers& ids = state.layers;
    if (state.reduce_motion) {
        set_notch_outline(state, open, curve_retract, 10, 26, 0, now);
        set_notch_edge(state, true, curve_retract, 0, now);
        animate_marks(state, key_origin, icon_target, dot_target, curve_glide, 0, now);
        animate_marks(state, key_alpha, 0.0, 0.0, curve_glide, 0, now);
        set_now(state, ids.content, key_alpha, 1.0, now);
        animate(state, LayerTree::root, key_alpha, 1.0, curve_glide, 0.25, now);
    } else {
        set_notch_outline(state, open, curve_spring, 10, 26, 0.5, now);
        set_notch_edge(state, true, curve_glide, 0.3, now);
        animate_marks(state, key_alpha, 0.0, 0.0, curve_glide, 0.15, now);
        animate(state, ids.content, key_alpha, 1.0, curve_fade, 0.45, now);
    }
    state.phase = NotchPhase::Open;
    state.deadline = now + seconds(notch_open_time);
}

void close_notch(NotchState& state, Instant now) {
    if (state.reduce_motion) {
        animate(state, LayerTree::root, key_alpha, 0.0, curve_fade, 0.25, now);
    } else {
        animate(state, state.layers.content, key_alpha, 0.0, curve_fade, 0.12, now);
        set_notch_outline(state, state.geometry.closed_rect, curve_retract, 0, 0, 0.38, now);
        set_notch_edge(state, false, curve_retract, 0.38, now);
        animate_marks(state, key_alpha, 0.0, 0.0, curve_retract, 0.38, now);
    }
    state.hit_rect = state.geometry.closed_rect;
    // With no input region while closing, clicks go through to what lies underneath.
    state.panel->set_input_region(std::nullopt);
    state.hovered = false;
    state.phase = NotchPhase::Closing;
    // 0.42 s lets the 0.38 s retract finish before the panel hides.
    state.deadline = now + seconds(notch_closing_time);
}

void step_notch(NotchState& state, Instant now) {
    bool due = now >= state.deadline;
    switch (state.phase) {
    case NotchPhase::Hidden: return;
    case NotchPhase::Peek:
        // The peek expands on its deadline whether or not the pointer is on it; hover only changes
        // the pill here.
        update_notch_hover(state);
        if (due) expand_notch(state, now);
        return;
    case NotchPhase::Open:
        update_notch_hover(state);
        if (state.hovered) {
            // Hovering never shortens the deadline. If the pointer rests on the card until 5.0 s,
            // the last hovered tick sets the deadline to about 6.5 s, and the card closes then.
            state.deadline = std::max(state.deadline, now + seconds(notch_hover_hold));
        } else if (due) {
            close_notch(state, now);
        }
        return;
    case NotchPhase::Closing:
        if (due) finish_closing(state);
        return;
    }
}

void update_notch_hover(NotchState& state) {
    Point screen = state.panel->pointer();
    // The pointer comes in screen coordinates and is shifted by the panel's origin to match
    // hit_rect.
    Point pointer{screen.x - state.geometry.panel_frame.x, screen.y - state.geometry.panel_frame.y};
    bool inside = state.hit_rect.contains(pointer);
    if (inside == state.hovered) return;
    state.hovered = inside;
    animate(state, state.layers.pill, key_background, pill_colour(inside), curve_glide, 0.15, now_of(state));
}

void publish_notch(NotchState& state) {
    // While Hidden, dirty stays set, so the next shown frame carries the pending changes.
    if (!state.dirty || state.phase == NotchPhase::Hidden) return;
    state.dirty = false;
    state.panel->changed();
}

void tick_notch(const AppHandle& app) {
    NotchCell& cell = app.state<NotchCell>();
    NotchUse use(cell);
    if (!use || !cell.state) return;
    step_notch(*cell.state, now_of(*cell.state));
    publish_notch(*cell.state);
}

void handle_notch_click(const AppHandle& app, Point point) {
    NotchCell& cell = app.state<NotchCell>();
    OpenTarget target;
    {
        NotchUse use(cell);
        if (!use || !cell.state) return;
        NotchState& state = *cell.state;
        bool live = state.phase == NotchPhase::Peek || state.phase == NotchPhase::Open;
        // Only a peeking or open card takes clicks, and only inside its current hit rect; it
        // closes before the target opens.
        if (!live || !state.hit_rect.contains(point)) return;
        close_notch(state, now_of(state));
        publish_notch(state);
        target = state.target;
    }
    log("opens {} from the top of the screen", describe_open_target(target));
    open_target(app, target);
}

std::string describe_open_target(const OpenTarget& target) {
    return fmt::format("{}({})", target.kind == OpenTarget::Kind::Mail ? "Mail" : "Project", target.id);
}

}  // namespace velmorant
