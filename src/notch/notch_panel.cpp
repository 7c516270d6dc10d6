/*
 * Builds the pop-down's layer tree once, fills it for each news item, and lays out the card. It
 * also holds the entry points that present an item or tear the pop-down down. present_news takes
 * the cell's in-use flag and builds the state on the first item. It then fills and lays out the
 * content before show_notch and publish_notch run, so each show starts from freshly measured text.
 * The layer ids stored in NotchLayers are what the phase code animates later.
 */
#include "notch/notch_panel.hpp"

#include "notch/notch_phases.hpp"

#include <algorithm>
#include <cmath>

namespace velmorant {
namespace {

constexpr double avatar_text_width = 32;  // the 38-point avatar less a margin
constexpr double pill_share = 0.4;        // of the content's width, at most

Colour white(double alpha) { return {1, 1, 1, alpha}; }

Layer make_label(double size, double weight, double alpha) {
    Layer label;
    label.kind = Layer::Kind::Label;
    label.font_size = size;
    label.font_weight = weight;
    label.text_colour = white(alpha);
    return label;
}

Layer make_shape(std::optional<Colour> fill) {
    Layer shape;
    shape.kind = Layer::Kind::Shape;
    shape.fill = fill;
    return shape;
}

// Measures the label's current text, size and weight through the panel and changes nothing, so
// callers measure again after changing the font.
TextSize size_to_fit(NotchState& state, LayerId id) {
    Layer& label = state.tree.at(id);
    return state.panel->measure_text(label.text, label.font_size, label.font_weight);
}

}  // namespace

Colour pill_colour(bool hovered) { return white(hovered ? 0.24 : 0.14); }

// Joins the non-empty parts with ", "; if all are empty, the result is an empty string.
std::string notch_accessible_text(const News& news) {
    std::string text;
    for (const std::string* part : {&news.title, &news.line, &news.open}) {
        if (part->empty()) continue;
        if (!text.empty()) text += ", ";
        text += *part;
    }
    return text;
}

void show_news_on_main_thread(const AppHandle& app, const News& news) {
    if (!app.on_main_thread()) return;
    present_news(app, news);
}

void present_news(const AppHandle& app, const News& news) {
    NotchCell& cell = app.state<NotchCell>();
    NotchUse use(cell);
    // When other work on this thread already holds the flag, the item is dropped rather than
    // nested.
    if (!use) return;
    NotchState& state = cell.state ? *cell.state : build_notch_panel(cell, app);
    fill_notch_content(state, news);
    show_notch(app, state);
    publish_notch(state);
}

void discard_notch(const AppHandle& app) {
    NotchCell& cell = app.state<NotchCell>();
    if (!cell.state) return;
    // Ticks stop and the click handler, which holds a copy of the application handle, is cleared
    // before the state goes, so neither can call back into the cell afterwards.
    cell.state->panel->stop_ticks();
    cell.state->panel->hide();
    cell.state->panel->set_click_handler(nullptr);
    cell.state.reset();
}

NotchState& build_notch_panel(NotchCell& cell, const AppHandle& app) {
    PlatformPanel& panel = app.panel();
    cell.state = std::make_unique<NotchState>();
    NotchState& state = *cell.state;
    state.panel = &panel;
    state.clock = &app.clock();
    state.geometry = notch_geometry(measure_screen(panel));
    state.hit_rect = state.geometry.closed_rect;

    LayerTree& tree = state.tree;
    NotchLayers& ids = state.layers;
    // backdrop carries the fill, the stroke and the mask. host is a separate root child clipped by
    // that mask. The icon, the dot and the card content sit under host, so they show only inside
    // the shape.
    ids.backdrop = tree.add(LayerTree::root, Layer{});
    Layer fill = make_shape(Colour{0, 0, 0, 1});
    fill.shadow_radius = 18;
    fill.shadow_offset = {0, -8};
    ids.fill = tree.add(ids.backdrop, fill);
    Layer stroke = make_shape(std::nullopt);
    stroke.closed = false;
    stroke.line_width = 1;
    ids.stroke = tree.add(ids.backdrop, stroke);

    // The mask only clips; it draws nothing of its own.
    ids.content_mask = tree.add(ids.backdrop, make_shape(std::nullopt));
    Layer host;
    host.mask = ids.content_mask;
    ids.host = tree.add(LayerTree::root, host);

    Layer icon;
    icon.kind = Layer::Kind::Image;
    icon.text = "envelope.fill";
    icon.text_colour = white(0.9);
    ids.icon = tree.add(ids.host, icon);
    ids.dot = tree.add(ids.host, Layer{});
    ids.content = tree.add(ids.host, Layer{});

    Layer avatar;
    avatar.frame = {0, 16, 38, 38};
    ids.avatar = tree.add(ids.content, avatar);
    Layer avatar_label = make_label(20, 0, 1);
    avatar_label.centred = true;
    // Two letters or a symbol: cut rather than reduced to "…".
    avatar_label.ellipsize = false;
    ids.avatar_label = tree.add(ids.avatar, avatar_label);
    ids.title_label = tree.add(ids.content, make_label(14, 0.3, 1));
    ids.subtitle_label = tree.add(ids.content, make_label(12.5, 0, 0.62));
    ids.pill = tree.add(ids.content, Layer{});
    Layer pill_label = make_label(12, 0.3, 0.95);
    pill_label.centred = true;
    ids.pill_label = tree.add(ids.pill, pill_label);

    panel.set_click_handler([app](Point point) { handle_notch_click(app, point); });
    return state;
}

void fill_notch_content(NotchState& state, const News& news) {
    // A project id, when present, wins over the message.
    state.target = news.project ? OpenTarget{OpenTarget::Kind::Project, *news.project}
                                : OpenTarget{OpenTarget::Kind::Mail, news.message};
    LayerTree& tree = state.tree;
    const NotchLayers& ids = state.layers;

    Layer& avatar_label = tree.at(ids.avatar_label);
    avatar_label.text = news.icon;
    avatar_label.font_size = news.person ? 14 : 20;
    avatar_label.font_weight = news.person ? 0.3 : 0;
    // A text wider than the avatar shrinks to fit, down to a legible size.
    double text_width = size_to_fit(state, ids.avatar_label).width;
    // Assumes width grows in proportion to size. A text measured 48 wide at size 20 drops to 20 ×
    // 32 / 48 ≈ 13.3. One measured 100 wide would give 6.4, so it stops at 9.
    if (text_width > avatar_text_width) {
        avatar_label.font_size = std::max(avatar_label.font_size * avatar_text_width / text_width, 9.0);
    }
    // Measured again at the final size, so the label is centred vertically in the 38-point avatar.
    double label_height = size_to_fit(state, ids.avatar_label).height;
    avatar_label.frame = {0, (38 - label_height) / 2, 38, label_height};

    tree.at(ids.title_label).text = news.title;
    tree.at(ids.subtitle_label).text = news.line;
    tree.at(ids.pill_label).text = news.open;
    state.panel->set_accessible_text(notch_accessible_text(news));

    Colour colour = parse_hex_colour(news.colour);
    Layer& avatar = tree.at(ids.avatar);
    avatar.background = colour;
    avatar.corner_radius = news.person ? 19 : 10;
    Layer& dot = tree.at(ids.dot);
    dot.background = colour;
    dot.corner_radius = 3.5;
    layout_notch_content(state);
}

void layout_notch_content(NotchState& state) {
    LayerTree& tree = state.tree;
    const NotchLayers& ids = state.layers;
    double content_width = state.geometry.open_rect.width - 32;

    // A long label is cut short in the pill rather than pushing the pill
    // over the avatar and the texts.
    TextSize label = size_to_fit(state, ids.pill_label);
    // For a 400-wide open rect, content_width is 368 and the cap is floor(147.2) = 147. That stays
    // above the floor of 56 because open_width is at least 400. A label 40.3 wide gives a pill 65
    // wide at x 303.
    double pill_width = std::clamp(std::ceil(label.width) + 24, 56.0, std::floor(content_width * pill_share));
    Layer& pill = tree.at(ids.pill);
    pill.frame = {content_width - pill_width, 22, pill_width, 26};
    pill.background = pill_colour(state.hovered);
    // A hover transition still running would otherwise override the colour just set.
    pill.animations.erase(key_background);
    pill.corner_radius = 13;
    tree.at(ids.pill_label).frame = {0, (26 - label.height) / 2, pill_width, label.height};
    tree.at(ids.avatar).frame = {0, 16, 38, 38};

    double title_height = size_to_fit(state, ids.title_label).height;
    double subtitle_height = size_to_fit(state, ids.subtitle_label).height;
    // The texts start at 50, right of the 38-point avatar, and stop 12 short of the pill. In the
    // example above this gives 368 − 65 − 12 − 50 = 241.
    double text_width = content_width - pill_width - 12 - 50;
    // Centres the two lines as a pair on 35, half of the 70-point open height; the title starts
    // where the subtitle ends.
    double base = 35 - (title_height + subtitle_height) / 2;
    tree.at(ids.subtitle_label).frame = {50, base, text_width, subtitle_height};
    tree.at(ids.title_label).frame = {50, base + subtitle_height, text_width, title_height};
    state.dirty = true;
}

}  // namespace velmorant
