/*
 * Draws a layer tree into a borderless, unfocusable popup window with cairo and Pango, and reports
 * primary-button clicks, screen metrics, pointer position and accessibility settings. The layer
 * model is y-up with its origin at the bottom of the primary monitor, so every exchange with GDK
 * flips y against reference_bottom() or the panel's height. show keeps the tree by pointer and
 * starts a 16 ms redraw timer while it animates; changed restarts that timer, on_frame stops it,
 * and hide drops the tree. Without a compositing manager the window is shaped to its drawn pixels
 * after each draw.
 */
#include "platform/gtk/gtk_panel.hpp"

#include "platform/gtk/gobject_holders.hpp"

#include <cmath>
#include <cstring>
#include <string>

namespace velmorant {
namespace {

constexpr unsigned frame_interval_ms = 16;

GdkMonitor* primary_monitor() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return nullptr;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // Falls back to the first monitor when none is marked primary; nullptr when there is none at
    // all.
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    return monitor;
}

void add_path(cairo_t* cr, const Path& path, bool closed) {
    cairo_new_path(cr);
    for (const PathElement& element : path) {
        switch (element.kind) {
        case PathElement::Kind::Move:
            cairo_move_to(cr, element.p1.x, element.p1.y);
            break;
        case PathElement::Kind::Line:
            cairo_line_to(cr, element.p1.x, element.p1.y);
            break;
        case PathElement::Kind::Curve:
            cairo_curve_to(cr, element.p1.x, element.p1.y, element.p2.x, element.p2.y, element.p3.x, element.p3.y);
            break;
        }
    }
    // Closing only a non-empty path avoids an empty sub-path; open strokes pass closed=false.
    if (closed && !path.empty()) cairo_close_path(cr);
}

void add_rounded_rect(cairo_t* cr, const Rect& r, double radius) {
    // The radius is clamped to half the shorter side, for example a 40×10 rect with radius 8 uses
    // 5, so the corner arcs never overlap.
    radius = std::min({radius, r.width / 2, r.height / 2});
    cairo_new_sub_path(cr);
    // In this y-up model top() is the high edge, so the top corners are centred radius below it.
    cairo_arc(cr, r.right() - radius, r.top() - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, r.x + radius, r.top() - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, r.x + radius, r.y + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_arc(cr, r.right() - radius, r.y + radius, radius, 3 * M_PI / 2, 2 * M_PI);
    cairo_close_path(cr);
}

void set_colour(cairo_t* cr, const Colour& c, double alpha) {
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha * alpha);
}

GObjectRef<PangoLayout> make_layout(PangoContext* context, std::string_view text, double size, double weight) {
    auto layout = GObjectRef<PangoLayout>::adopt(pango_layout_new(context));
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, "Sans");
    pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
    // Weight is a fraction: 0.3 or more is semibold, anything lower is normal.
    pango_font_description_set_weight(font, weight >= 0.3 ? PANGO_WEIGHT_SEMIBOLD : PANGO_WEIGHT_NORMAL);
    pango_layout_set_font_description(layout.get(), font);
    pango_font_description_free(font);
    pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));
    // Single-paragraph mode keeps newlines from breaking the label into several lines.
    pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
    return layout;
}

// The layer model is y-up; labels are drawn upright by flipping locally.
void draw_label(cairo_t* cr, const Layer& layer, double alpha) {
    auto layout = make_layout(pango_cairo_create_context(cr), layer.text, layer.font_size, layer.font_weight);
    // Limiting the width to the frame lets the end ellipsis cut text that is too long.
    pango_layout_set_width(layout.get(), static_cast<int>(layer.frame.width * PANGO_SCALE));
    pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
    pango_layout_set_alignment(layout.get(), layer.centred ? PANGO_ALIGN_CENTER : PANGO_ALIGN_LEFT);
    cairo_save(cr);
    // The whole canvas is flipped to y-up in draw(); flipping back here inside the frame keeps the
    // glyphs upright.
    cairo_translate(cr, 0, layer.frame.height);
    cairo_scale(cr, 1, -1);
    set_colour(cr, layer.text_colour, alpha);
    pango_cairo_show_layout(cr, layout.get());
    cairo_restore(cr);
}

void draw_envelope(cairo_t* cr, const Layer& layer, double alpha) {
    Rect r{0, 0, layer.frame.width, layer.frame.height};
    set_colour(cr, layer.text_colour, alpha);
    add_rounded_rect(cr, r, 2);
    cairo_fill(cr);
    // The flap is two dark strokes from the upper corners down to the middle, 40% up from the
    // bottom edge.
    cairo_set_source_rgba(cr, 0, 0, 0, 0.55 * alpha);
    cairo_set_line_width(cr, 1.2);
    cairo_move_to(cr, r.x + 1, r.top() - 1);
    cairo_line_to(cr, r.width / 2, r.height * 0.4);
    cairo_line_to(cr, r.right() - 1, r.top() - 1);
    cairo_stroke(cr);
}

void draw_shape(cairo_t* cr, const Layer& layer, double alpha) {
    if (layer.fill && layer.shadow_opacity > 0) {
        // A soft shadow from a few widening strokes of the offset shape.
        cairo_save(cr);
        cairo_translate(cr, layer.shadow_offset.x, layer.shadow_offset.y);
        // Four strokes, widest first, each adding 12% of the shadow opacity, so it darkens towards
        // the outline. Example: shadow_radius 6 gives widths 12, 9, 6 and 3.
        for (int ring = 4; ring >= 1; --ring) {
            add_path(cr, layer.path, true);
            set_colour(cr, layer.shadow_colour, alpha * layer.shadow_opacity * 0.12);
            cairo_set_line_width(cr, layer.shadow_radius * ring / 2);
            cairo_stroke(cr);
        }
        cairo_restore(cr);
    }
    if (layer.fill) {
        add_path(cr, layer.path, true);
        set_colour(cr, *layer.fill, alpha * layer.opacity);
        cairo_fill(cr);
    }
    if (layer.stroke && layer.opacity > 0) {
        add_path(cr, layer.path, layer.closed);
        const Colour& c = *layer.stroke;
        double top = layer.frame.height;
        // The stroke fades from transparent at the top edge to full colour stroke_fade lower. The
        // 0.001 floor keeps the gradient from having zero length.
        cairo_pattern_t* fade = cairo_pattern_create_linear(0, top, 0, top - std::max(layer.stroke_fade, 0.001));
        cairo_pattern_add_color_stop_rgba(fade, 0, c.red, c.green, c.blue, 0);
        cairo_pattern_add_color_stop_rgba(fade, 1, c.red, c.green, c.blue, c.alpha * alpha * layer.opacity);
        cairo_set_source(cr, fade);
        cairo_set_line_width(cr, layer.line_width);
        cairo_stroke(cr);
        cairo_pattern_destroy(fade);
    }
}

void draw_layer(cairo_t* cr, const LayerTree& tree, LayerId id, Instant now, double parent_alpha) {
    Layer layer = presented_layer(tree.at(id), now);
    double alpha = parent_alpha * layer.alpha;
    // A fully transparent layer also skips all its children, since their alpha would be zero too.
    if (alpha <= 0) return;
    // save/restore keep each frame's translation and any mask clip to this layer and its subtree.
    cairo_save(cr);
    cairo_translate(cr, layer.frame.x, layer.frame.y);
    if (layer.mask) {
        Layer mask = presented_layer(tree.at(*layer.mask), now);
        // The mask layer's path, in this layer's coordinates, clips the layer and all its
        // children.
        add_path(cr, mask.path, true);
        cairo_clip(cr);
    }
    switch (layer.kind) {
    case Layer::Kind::View:
        if (layer.background.alpha > 0) {
            add_rounded_rect(cr, {0, 0, layer.frame.width, layer.frame.height}, layer.corner_radius);
            set_colour(cr, layer.background, alpha);
            cairo_fill(cr);
        }
        break;
    case Layer::Kind::Shape:
        draw_shape(cr, layer, alpha);
        break;
    case Layer::Kind::Label:
        draw_label(cr, layer, alpha);
        break;
    case Layer::Kind::Image:
        // Only the "envelope.fill" image is drawn; any other image name draws nothing.
        if (layer.text == "envelope.fill") draw_envelope(cr, layer, alpha);
        break;
    }
    for (LayerId child : layer.children) draw_layer(cr, tree, child, now, alpha);
    cairo_restore(cr);
}

}  // namespace

GtkPanel::~GtkPanel() {
    // Timer sources carry this as data, so they are removed before the object goes away.
    stop_ticks();
    if (frame_source_) g_source_remove(frame_source_);
    if (window_) gtk_widget_destroy(window_);
}

std::optional<ScreenMetrics> GtkPanel::primary_screen() {
    GdkMonitor* monitor = primary_monitor();
    if (!monitor) return std::nullopt;
    GdkRectangle geometry;
    GdkRectangle workarea;
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &workarea);
    double bottom = geometry.y + geometry.height;
    auto flip = [bottom](const GdkRectangle& r) {
        // Example: a 1080-high screen with a 32-pixel top panel has a workarea at y 32 with height
        // 1048, which flips to y 0 with height 1048.
        return Rect{static_cast<double>(r.x), bottom - (r.y + r.height), static_cast<double>(r.width),
                    static_cast<double>(r.height)};
    };
    // No camera housing on these screens: the strip is the top panel's.
    return ScreenMetrics{flip(geometry), flip(workarea), 0, 0, 0};
}

double GtkPanel::reference_bottom() const {
    GdkMonitor* monitor = primary_monitor();
    if (!monitor) return 0;
    GdkRectangle geometry;
    gdk_monitor_get_geometry(monitor, &geometry);
    return geometry.y + geometry.height;
}

bool GtkPanel::reduce_motion() {
    gboolean animations = TRUE;
    g_object_get(gtk_settings_get_default(), "gtk-enable-animations", &animations, nullptr);
    return !animations;
}

bool GtkPanel::increase_contrast() {
    gchar* theme = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-theme-name", &theme, nullptr);
    GCharPtr owned(theme);
    return theme && std::strstr(theme, "HighContrast");
}

Point GtkPanel::pointer() {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* device = seat ? gdk_seat_get_pointer(seat) : nullptr;
    // With no pointer device, a point far off every screen, so no hit test can match it.
    if (!device) return {-1e9, -1e9};
    int x = 0;
    int y = 0;
    gdk_device_get_position(device, nullptr, &x, &y);
    // Example: on a 1080-high primary monitor, screen y 100 becomes 980 in the y-up model.
    return {static_cast<double>(x), reference_bottom() - y};
}

TextSize GtkPanel::measure_text(std::string_view text, double size, double weight) {
    PangoFontMap* font_map = pango_cairo_font_map_get_default();
    auto context = GObjectRef<PangoContext>::adopt(pango_font_map_create_context(font_map));
    auto layout = make_layout(context.get(), text, size, weight);
    int width = 0;
    int height = 0;
    pango_layout_get_pixel_size(layout.get(), &width, &height);
    return {static_cast<double>(width), static_cast<double>(height)};
}

void GtkPanel::ensure_window() {
    if (window_) return;
    window_ = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_NOTIFICATION);
    gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);
    gtk_window_set_accept_focus(GTK_WINDOW(window_), FALSE);
    gtk_widget_set_app_paintable(window_, TRUE);
    // An RGBA visual gives transparent pixels where the screen supports it; without one
    // apply_drawn_shape cuts the window to its drawing.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_))) {
        gtk_widget_set_visual(window_, visual);
    }
    gtk_widget_add_events(window_, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(window_, "draw", G_CALLBACK(on_draw), this);
    g_signal_connect(window_, "button-press-event", G_CALLBACK(on_press), this);
}

void GtkPanel::show(const LayerTree& tree, Rect frame) {
    ensure_window();
    // Kept by pointer: the caller's tree must outlive this until hide() or the next show().
    tree_ = &tree;
    frame_ = frame;
    // Partial pixels round up, so a width of 100.4 gives a 101-pixel window.
    int width = static_cast<int>(std::ceil(frame.width));
    int height = static_cast<int>(std::ceil(frame.height));
    gtk_widget_set_size_request(window_, width, height);
    gtk_window_resize(GTK_WINDOW(window_), width, height);
    // The window's top edge in GDK's y-down space. Example: a frame at y 1000 with height 40 under
    // a bottom of 1080 lands at y 40.
    gtk_window_move(GTK_WINDOW(window_), static_cast<int>(std::lround(frame.x)),
                    static_cast<int>(std::lround(reference_bottom() - frame.top())));
    gtk_widget_show(window_);
    // Reapplied after showing, since apply_input_region does nothing until the window exists.
    apply_input_region();
    changed();
}

void GtkPanel::changed() {
    if (!window_ || !tree_) return;
    gtk_widget_queue_draw(window_);
    // Only one frame timer at a time; it runs while the tree animates and on_frame ends it.
    if (!frame_source_ && tree_->animating(clock_.now())) {
        frame_source_ = g_timeout_add(frame_interval_ms, on_frame, this);
    }
}

void GtkPanel::hide() {
    if (frame_source_) g_source_remove(std::exchange(frame_source_, 0));
    // With no tree, a later draw only clears the window to transparent.
    tree_ = nullptr;
    if (window_) gtk_widget_hide(window_);
}

void GtkPanel::set_input_region(std::optional<Rect> region) {
    input_region_ = region;
    apply_input_region();
}

void GtkPanel::apply_input_region() {
    if (!window_) return;
    // With no region set, the input shape stays empty and every click passes through the window.
    cairo_region_t* region = cairo_region_create();
    if (input_region_) {
        const Rect& r = *input_region_;
        // The region is converted to window-local y-down, with one pixel of padding for rounding.
        // Example: r {10, 5, 20, 10} in a 40-high frame gives x 10, y 25, 21×11.
        cairo_rectangle_int_t area{static_cast<int>(std::floor(r.x)),
                                   static_cast<int>(std::floor(frame_.height - r.top())),
                                   static_cast<int>(std::ceil(r.width)) + 1, static_cast<int>(std::ceil(r.height)) + 1};
        cairo_region_union_rectangle(region, &area);
    }
    gtk_widget_input_shape_combine_region(window_, region);
    cairo_region_destroy(region);
}

void GtkPanel::start_ticks(Duration interval, std::function<void()> tick) {
    // Starting replaces any earlier tick, so at most one tick source exists.
    stop_ticks();
    tick_ = std::move(tick);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(interval).count();
    tick_source_ = g_timeout_add(static_cast<unsigned>(ms), on_tick, this);
}

void GtkPanel::stop_ticks() {
    if (tick_source_) g_source_remove(std::exchange(tick_source_, 0));
    tick_ = nullptr;
}

// Without a compositing manager an RGBA window's clear pixels show as black:
// the window then takes the shape of what it draws.
void GtkPanel::apply_drawn_shape() {
    // A composited screen shows transparency itself and needs no shape.
    if (!window_ || gdk_screen_is_composited(gtk_widget_get_screen(window_))) return;
    int width = static_cast<int>(std::ceil(frame_.width));
    int height = static_cast<int>(std::ceil(frame_.height));
    if (width <= 0 || height <= 0) return;
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(mask);
    // The same drawing goes into an offscreen ARGB image; its non-transparent pixels become the
    // window's shape.
    draw(cr);
    cairo_destroy(cr);
    cairo_region_t* region = gdk_cairo_region_create_from_surface(mask);
    gtk_widget_shape_combine_region(window_, region);
    cairo_region_destroy(region);
    cairo_surface_destroy(mask);
}

void GtkPanel::draw(cairo_t* cr) {
    // SOURCE replaces whatever was there, leaving fully transparent pixels, before layers are
    // blended with OVER.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    if (!tree_) return;
    // The flip puts y 0 at the window's bottom, matching the layer model.
    cairo_translate(cr, 0, frame_.height);
    cairo_scale(cr, 1, -1);
    draw_layer(cr, *tree_, LayerTree::root, clock_.now(), 1);
}

gboolean GtkPanel::on_draw(GtkWidget*, cairo_t* cr, gpointer self) noexcept {
    // An exception cannot cross the C callback, so it is dropped; TRUE ends the draw signal here.
    try {
        auto* panel = static_cast<GtkPanel*>(self);
        panel->draw(cr);
        panel->apply_drawn_shape();
    } catch (...) {
    }
    return TRUE;
}

gboolean GtkPanel::on_press(GtkWidget*, GdkEventButton* event, gpointer self) noexcept {
    try {
        auto* panel = static_cast<GtkPanel*>(self);
        // Only a single press of the primary button counts; double-press events have another type.
        if (event->button != GDK_BUTTON_PRIMARY || event->type != GDK_BUTTON_PRESS || !panel->click_handler_) {
            return TRUE;
        }
        // The handler is copied so it stays alive even if it replaces click_handler_ while
        // running.
        auto handler = panel->click_handler_;
        // The event position is flipped into the panel's y-up coordinates.
        handler({event->x, panel->frame_.height - event->y});
    } catch (...) {
    }
    return TRUE;
}

gboolean GtkPanel::on_frame(gpointer self) noexcept {
    auto* panel = static_cast<GtkPanel*>(self);
    try {
        if (panel->window_) gtk_widget_queue_draw(panel->window_);
        if (panel->tree_ && panel->tree_->animating(panel->clock_.now())) return G_SOURCE_CONTINUE;
    } catch (...) {
    }
    // Clearing the id lets changed() start a new frame timer later; an exception also ends the
    // timer.
    panel->frame_source_ = 0;
    return G_SOURCE_REMOVE;
}

gboolean GtkPanel::on_tick(gpointer self) noexcept {
    try {
        // The copy keeps the callable alive if the tick calls stop_ticks, which clears tick_.
        auto tick = static_cast<GtkPanel*>(self)->tick_;
        if (tick) tick();
    } catch (...) {
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace velmorant
