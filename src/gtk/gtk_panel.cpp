/*
 * Draws a layer tree into a borderless pop-down window near the top of the chosen output and turns
 * pointer input over it into the tree's y-up coordinates. show creates the window on first use: a
 * layer-shell surface on Wayland when the compositor supports it, otherwise a popup placed by
 * coordinates. It then renders one frame into an image surface and maps the window; changed
 * re-renders, and a 16 ms timeout keeps rendering while the tree animates. Each frame is drawn
 * off-screen first, so the window shape (without compositing) and the input region come from the
 * same pixels the draw handler then paints. Screen y values are flipped against the bottom of the
 * reference output and against frame heights.
 */
#include "gtk/gtk_panel.hpp"

#include "base/log.hpp"
#include "gtk/gobject_holders.hpp"
#include "gtk/layer_shell_library.hpp"
#include "gtk/main_thread.hpp"

#include <gdk/gdkwayland.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace velmorant {
namespace {

// About sixty animation frames a second while the tree animates.
constexpr unsigned frame_interval_ms = 16;

bool on_wayland() { return GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default()); }

// The layer-shell functions when the pop-down can be a layer surface: on
// Wayland, with a compositor that speaks the protocol.
const LayerShellLibrary* layer_shell() {
    // Off Wayland there is no layer shell: the window becomes a popup placed with gtk_window_move.
    if (!on_wayland()) return nullptr;
    const auto& library = layer_shell_library();
    // A library that fails to load is logged, and the pop-down falls back to plain placement.
    if (!library) {
        log("the pop-down cannot place itself on Wayland: {}", library.error());
        return nullptr;
    }
    // The library loaded but the compositor lacks the protocol: also nullptr.
    return library->gtk_layer_is_supported() ? &*library : nullptr;
}

// The output that shows the program's own window (a mapped, ordinary
// toplevel), if any.
GdkMonitor* monitor_of_own_window(GdkDisplay* display) {
    GList* windows = gtk_window_list_toplevels();
    GdkMonitor* found = nullptr;
    // Stops at the first window that qualifies, in the order gtk_window_list_toplevels gives.
    for (GList* link = windows; link && !found; link = link->next) {
        GtkWindow* window = GTK_WINDOW(link->data);
        GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
        // Skips unrealized, unmapped and non-toplevel windows and those with a non-normal hint;
        // that includes the pop-down itself, whose hint is notification, so it never follows its
        // own output.
        if (!surface || !gtk_widget_get_mapped(GTK_WIDGET(window)) ||
            gtk_window_get_window_type(window) != GTK_WINDOW_TOPLEVEL ||
            gtk_window_get_type_hint(window) != GDK_WINDOW_TYPE_HINT_NORMAL)
            continue;
        found = gdk_display_get_monitor_at_window(display, surface);
    }
    // Only the list is freed; the windows are not owned by it.
    g_list_free(windows);
    return found;
}

GdkMonitor* primary_monitor() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return nullptr;
    // Wayland names no primary output: the pop-down shows where the user
    // looks, on the output of the program's window.
    if (on_wayland()) {
        if (GdkMonitor* own = monitor_of_own_window(display)) return own;
    }
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // When no primary output is named, the first output is used; with no outputs at all the result
    // is nullptr, which primary_screen reports as nullopt.
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    return monitor;
}

// Replaces cairo's current path with the elements of path, in the current user space; closed
// appends a close unless the path is empty.
void add_path(cairo_t* cr, const Path& path, bool closed) {
    cairo_new_path(cr);
    for (const PathElement& element : path) {
        switch (element.kind) {
        case PathElement::Kind::Move: cairo_move_to(cr, element.p1.x, element.p1.y); break;
        case PathElement::Kind::Line: cairo_line_to(cr, element.p1.x, element.p1.y); break;
        case PathElement::Kind::Curve:
            cairo_curve_to(cr, element.p1.x, element.p1.y, element.p2.x, element.p2.y, element.p3.x, element.p3.y);
            break;
        }
    }
    if (closed && !path.empty()) cairo_close_path(cr);
}

void add_rounded_rect(cairo_t* cr, const Rect& r, double radius) {
    // Clamped so corners never overlap: a 10×6 rectangle asked for radius 8 gets radius 3.
    radius = std::min({radius, r.width / 2, r.height / 2});
    cairo_new_sub_path(cr);
    // Each arc's centre sits radius inside a corner; the four quarter arcs trace the top-right,
    // top-left, bottom-left and bottom-right corners in turn (y-up), and cairo joins them with
    // straight edges.
    cairo_arc(cr, r.right() - radius, r.top() - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, r.x + radius, r.top() - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, r.x + radius, r.y + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_arc(cr, r.right() - radius, r.y + radius, radius, 3 * M_PI / 2, 2 * M_PI);
    cairo_close_path(cr);
}

// The colour's own alpha is scaled by the alpha inherited down the tree.
void set_colour(cairo_t* cr, const Colour& c, double alpha) {
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha * alpha);
}

// The desktop's interface font family ("Cantarell 11" gives "Cantarell").
std::string interface_font_family() {
    gchar* name = nullptr;
    // Without settings, or with the property unset, the family is "Sans".
    if (GtkSettings* settings = gtk_settings_get_default()) g_object_get(settings, "gtk-font-name", &name, nullptr);
    GCharPtr owned(name);
    if (!name) return "Sans";
    PangoFontDescription* description = pango_font_description_from_string(name);
    const char* family = pango_font_description_get_family(description);
    // A font name that gives only a size has no family, and "Sans" is used then too.
    std::string result = family && *family ? family : "Sans";
    pango_font_description_free(description);
    return result;
}

void set_up_layout(PangoLayout* layout, std::string_view text, double size, double weight) {
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, interface_font_family().c_str());
    // size is in pixels, turned into Pango units.
    pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
    // Only two weights: 0.3 and above draws semibold, anything below draws normal.
    pango_font_description_set_weight(font, weight >= 0.3 ? PANGO_WEIGHT_SEMIBOLD : PANGO_WEIGHT_NORMAL);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    // Newlines show as glyphs, so the text stays on one line.
    pango_layout_set_single_paragraph_mode(layout, TRUE);
}

// The layer model is y-up; labels are drawn upright by flipping locally.
// Right-to-left text keeps its order but hugs the same edge as the rest of
// the card's texts, beside the avatar.
void draw_label(cairo_t* cr, const Layer& layer, double alpha) {
    auto layout = GObjectRef<PangoLayout>::adopt(pango_cairo_create_layout(cr));
    set_up_layout(layout.get(), layer.text, layer.font_size, layer.font_weight);
    // The width lets ellipsizing and alignment work within the frame.
    pango_layout_set_width(layout.get(), static_cast<int>(layer.frame.width * PANGO_SCALE));
    pango_layout_set_ellipsize(layout.get(), layer.ellipsize ? PANGO_ELLIPSIZE_END : PANGO_ELLIPSIZE_NONE);
    // The resolved direction of the first line decides which edge the text hugs.
    PangoLayoutLine* line = pango_layout_get_line_readonly(layout.get(), 0);
    bool rtl = line && line->resolved_dir == PANGO_DIRECTION_RTL;
    // Pango mirrors the alignment of a right-to-left paragraph.
    PangoAlignment start = rtl ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT;
    pango_layout_set_alignment(layout.get(), layer.centred ? PANGO_ALIGN_CENTER : start);
    cairo_save(cr);
    // Ellipsized text already fits the width; text that is not ellipsized is clipped to the frame
    // instead.
    if (!layer.ellipsize) {
        cairo_rectangle(cr, 0, 0, layer.frame.width, layer.frame.height);
        cairo_clip(cr);
    }
    // Translate, then flip, so Pango's y-down layout lands upright with its top at the frame's top
    // edge.
    cairo_translate(cr, 0, layer.frame.height);
    cairo_scale(cr, 1, -1);
    set_colour(cr, layer.text_colour, alpha);
    pango_cairo_show_layout(cr, layout.get());
    cairo_restore(cr);
}

// A filled rounded rectangle in the text colour, with a dark flap line from the two top corners
// down to the middle, 40% of the height above the bottom edge.
void draw_envelope(cairo_t* cr, const Layer& layer, double alpha) {
    Rect r{0, 0, layer.frame.width, layer.frame.height};
    set_colour(cr, layer.text_colour, alpha);
    add_rounded_rect(cr, r, 2);
    cairo_fill(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.55 * alpha);
    cairo_set_line_width(cr, 1.2);
    cairo_move_to(cr, r.x + 1, r.top() - 1);
    cairo_line_to(cr, r.width / 2, r.height * 0.4);
    cairo_line_to(cr, r.right() - 1, r.top() - 1);
    cairo_stroke(cr);
}

// One pass of a running box average of `radius` over `count` values `step`
// apart, in place.
void box_pass(unsigned char* values, int count, int step, int radius, std::vector<int>& scratch) {
    // scratch holds a copy of the line, so the averages read the original values while the results
    // are written in place.
    scratch.assign(static_cast<size_t>(count), 0);
    for (int i = 0; i < count; ++i) scratch[static_cast<size_t>(i)] = values[i * step];
    int window = 2 * radius + 1;
    int sum = 0;
    // Primes the sum with indices -radius-1 to radius-1, counting out-of-range indices as zero.
    // With radius 1 and values {30,60,90}: the sum starts at 30, and the loop gives 90/3=30,
    // 180/3=60 and 150/3=50, so the edges fade.
    for (int i = -radius - 1; i < radius; ++i) sum += (i >= 0 && i < count) ? scratch[static_cast<size_t>(i)] : 0;
    for (int i = 0; i < count; ++i) {
        int enter = i + radius;
        int leave = i - radius - 1;
        sum += enter < count ? scratch[static_cast<size_t>(enter)] : 0;
        sum -= leave >= 0 ? scratch[static_cast<size_t>(leave)] : 0;
        // The divisor is always the full window, and integer division truncates.
        values[i * step] = static_cast<unsigned char>(sum / window);
    }
}

// Three box passes each way come close to a Gaussian blur of `blur` pixels
// (a blur radius of r reads as a standard deviation of r / 2).
void blur_alpha(cairo_surface_t* mask, double blur) {
    cairo_surface_flush(mask);
    unsigned char* data = cairo_image_surface_get_data(mask);
    int width = cairo_image_surface_get_width(mask);
    int height = cairo_image_surface_get_height(mask);
    int stride = cairo_image_surface_get_stride(mask);
    // The standard deviation is taken as half the blur radius.
    double sigma = blur / 2;
    // At least 1, so even a zero blur softens by a 3-pixel box. For example, blur 6 gives sigma 3,
    // then sqrt(13)−0.5≈3.1, so radius 3.
    int radius = std::max(1, static_cast<int>(std::lround(std::sqrt(4 * sigma * sigma / 3 + 1) - 0.5)));
    std::vector<int> scratch;
    for (int pass = 0; pass < 3; ++pass) {
        // Rows, then columns, three times over; an A8 surface holds one byte per pixel, so a
        // column steps by stride bytes.
        for (int y = 0; y < height; ++y) box_pass(data + y * stride, width, 1, radius, scratch);
        for (int x = 0; x < width; ++x) box_pass(data + x, height, stride, radius, scratch);
    }
    // Cairo requires a flush before touching image data directly and mark_dirty after.
    cairo_surface_mark_dirty(mask);
}

// The drop shadow: the shape's silhouette, offset and blurred, in the
// shadow colour.
void draw_shadow(cairo_t* cr, const Layer& layer, double alpha) {
    cairo_surface_t* target = cairo_get_target(cr);
    // The mask must match the target's pixel size, so only image targets get a shadow.
    if (cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE) return;
    int width = cairo_image_surface_get_width(target);
    int height = cairo_image_surface_get_height(target);
    double scale_x = 1;
    double scale_y = 1;
    cairo_surface_get_device_scale(target, &scale_x, &scale_y);
    // Same device-pixel size and device scale as the target, so mask and target line up pixel for
    // pixel.
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
    cairo_surface_set_device_scale(mask, scale_x, scale_y);
    cairo_t* silhouette = cairo_create(mask);
    cairo_matrix_t matrix;
    cairo_get_matrix(cr, &matrix);
    // Copies the current transform (the frame flip and every layer's translation) so the
    // silhouette lands where the shape is drawn; the shadow offset is then added in layer units.
    cairo_set_matrix(silhouette, &matrix);
    cairo_translate(silhouette, layer.shadow_offset.x, layer.shadow_offset.y);
    add_path(silhouette, layer.path, true);
    cairo_fill(silhouette);
    cairo_destroy(silhouette);
    // The mask's pixels are device pixels, so the blur radius is scaled to match.
    blur_alpha(mask, layer.shadow_radius * scale_x);
    cairo_save(cr);
    // With the identity matrix, the mask placed at (0,0) covers the target exactly.
    cairo_identity_matrix(cr);
    set_colour(cr, layer.shadow_colour, alpha * layer.shadow_opacity);
    cairo_mask_surface(cr, mask, 0, 0);
    cairo_restore(cr);
    cairo_surface_destroy(mask);
}

// Without a compositing manager nothing blends with the windows below: a
// shadow would only darken the window's cut-out shape, so there is none.
void draw_shape(cairo_t* cr, const Layer& layer, double alpha, bool blended) {
    // Only filled shapes with a positive shadow opacity get a shadow, and it is drawn first so the
    // fill covers its own silhouette.
    if (blended && layer.fill && layer.shadow_opacity > 0) draw_shadow(cr, layer, alpha);
    if (layer.fill) {
        add_path(cr, layer.path, true);
        set_colour(cr, *layer.fill, alpha * layer.opacity);
        cairo_fill(cr);
    }
    if (layer.stroke && layer.opacity > 0) {
        add_path(cr, layer.path, layer.closed);
        const Colour& c = *layer.stroke;
        double top = layer.frame.height;
        // A vertical gradient, transparent at the top edge and at full colour stroke_fade below
        // it, padded beyond that. With height 40 and fade 10, the stroke is clear at y 40 and full
        // from y 30 down. The 0.001 floor keeps a zero fade from collapsing the gradient.
        cairo_pattern_t* fade = cairo_pattern_create_linear(0, top, 0, top - std::max(layer.stroke_fade, 0.001));
        cairo_pattern_add_color_stop_rgba(fade, 0, c.red, c.green, c.blue, 0);
        cairo_pattern_add_color_stop_rgba(fade, 1, c.red, c.green, c.blue, c.alpha * alpha * layer.opacity);
        cairo_set_source(cr, fade);
        cairo_set_line_width(cr, layer.line_width);
        cairo_stroke(cr);
        cairo_pattern_destroy(fade);
    }
}

void draw_layer(cairo_t* cr, const LayerTree& tree, LayerId id, Instant now, double parent_alpha, bool blended) {
    // The layer as presented at now, taken by value.
    Layer layer = presented_layer(tree.at(id), now);
    double alpha = parent_alpha * layer.alpha;
    // Children multiply this alpha, so a transparent layer skips its whole subtree.
    if (alpha <= 0) return;
    cairo_save(cr);
    // Each layer draws with its origin at its frame's corner; save and restore keep the
    // translation and clip away from siblings.
    cairo_translate(cr, layer.frame.x, layer.frame.y);
    if (layer.mask) {
        Layer mask = presented_layer(tree.at(*layer.mask), now);
        // The mask's path clips this layer and its children, in this layer's coordinates; the
        // mask's own frame offset is not applied.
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
    case Layer::Kind::Shape: draw_shape(cr, layer, alpha, blended); break;
    case Layer::Kind::Label: draw_label(cr, layer, alpha); break;
    case Layer::Kind::Image:
        // Of the image layers, only "envelope.fill" draws; every other name draws nothing.
        if (layer.text == "envelope.fill") draw_envelope(cr, layer, alpha);
        break;
    }
    // Children are drawn after the parent's own content, so they paint over it.
    for (LayerId child : layer.children) draw_layer(cr, tree, child, now, alpha, blended);
    cairo_restore(cr);
}

}  // namespace

// Timeouts and signals go before the window does, so no callback reaches this object while or
// after it is torn down.
GtkPanel::~GtkPanel() {
    stop_ticks();
    if (frame_source_) g_source_remove(frame_source_);
    signals_.disconnect_all();
    if (window_) gtk_widget_destroy(window_);
    drop_frame();
    drop_painted();
}

std::optional<ScreenMetrics> GtkPanel::primary_screen() {
    expect_main_thread();
    GdkMonitor* monitor = primary_monitor();
    if (!monitor) return std::nullopt;
    GdkRectangle geometry;
    GdkRectangle workarea;
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &workarea);
    double bottom = geometry.y + geometry.height;
    // Turns a y-down rectangle into y-up coordinates from the monitor's bottom. On a 1920×1080
    // monitor with a 32-pixel top panel, the work area at y 32, height 1048, becomes y 0, height
    // 1048.
    auto flip = [bottom](const GdkRectangle& r) {
        return Rect{static_cast<double>(r.x), bottom - (r.y + r.height), static_cast<double>(r.width),
                    static_cast<double>(r.height)};
    };
    // No camera housing on these screens: the strip is the top panel's.
    return ScreenMetrics{flip(geometry), flip(workarea)};
}

double GtkPanel::reference_bottom() const {
    GdkMonitor* monitor = primary_monitor();
    if (!monitor) return 0;
    GdkRectangle geometry;
    gdk_monitor_get_geometry(monitor, &geometry);
    // The screen y of the reference monitor's bottom edge, where y-up coordinates start.
    return geometry.y + geometry.height;
}

bool GtkPanel::reduce_motion() {
    expect_main_thread();
    gboolean animations = TRUE;
    // Reduced motion is reported when GTK animations are turned off.
    g_object_get(gtk_settings_get_default(), "gtk-enable-animations", &animations, nullptr);
    return !animations;
}

bool GtkPanel::increase_contrast() {
    expect_main_thread();
    gchar* theme = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-theme-name", &theme, nullptr);
    GCharPtr owned(theme);
    // Only a theme name containing "HighContrast" counts.
    return theme && std::strstr(theme, "HighContrast");
}

Point GtkPanel::pointer() {
    expect_main_thread();
    // Wayland tells no client where the pointer is on the screen; it tells
    // the panel where it is over the panel, and that is all hover needs.
    if (on_wayland()) {
        // Outside the panel, a point far off every screen, so nothing is hovered.
        if (!pointer_over_) return {-1e9, -1e9};
        // Window coordinates (y-down from the window's top) become y-up screen coordinates: a
        // frame at x 100, top 900, with the pointer at (20, 15) gives (120, 885).
        return {frame_.x + pointer_over_->x, frame_.top() - pointer_over_->y};
    }
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* device = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!device) return {-1e9, -1e9};
    int x = 0;
    int y = 0;
    gdk_device_get_position(device, nullptr, &x, &y);
    // The device position is in y-down screen coordinates, flipped against the reference monitor's
    // bottom.
    return {static_cast<double>(x), reference_bottom() - y};
}

TextSize GtkPanel::measure_text(std::string_view text, double size, double weight) {
    expect_main_thread();
    PangoFontMap* font_map = pango_cairo_font_map_get_default();
    // A standalone context needs no window and uses the same font setup as draw_label, but with no
    // width set, so this is the natural one-line size.
    auto context = GObjectRef<PangoContext>::adopt(pango_font_map_create_context(font_map));
    auto layout = GObjectRef<PangoLayout>::adopt(pango_layout_new(context.get()));
    set_up_layout(layout.get(), text, size, weight);
    int width = 0;
    int height = 0;
    pango_layout_get_pixel_size(layout.get(), &width, &height);
    return {static_cast<double>(width), static_cast<double>(height)};
}

void GtkPanel::ensure_window() {
    // Created once; later shows reuse it.
    if (window_) return;
    // On Wayland only a layer surface may choose its place on the screen.
    layer_shell_ = layer_shell();
    // With layer shell, a toplevel becomes the layer surface; otherwise it is a popup that the
    // window manager leaves alone and gtk_window_move can place.
    window_ = gtk_window_new(layer_shell_ ? GTK_WINDOW_TOPLEVEL : GTK_WINDOW_POPUP);
    if (layer_shell_) {
        GtkWindow* window = GTK_WINDOW(window_);
        layer_shell_->gtk_layer_init_for_window(window);
        layer_shell_->gtk_layer_set_namespace(window, "velmorant-pop-down");
        layer_shell_->gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_OVERLAY);
        // Anchored to the top edge alone: centred along it.
        layer_shell_->gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_TOP, TRUE);
        // The surface is not moved to make room for other surfaces' reserved zones, and it
        // reserves none itself.
        layer_shell_->gtk_layer_set_exclusive_zone(window, -1);
        layer_shell_->gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
    }
    gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_NOTIFICATION);
    gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);
    // On X11 too, the pop-down never takes focus.
    gtk_window_set_accept_focus(GTK_WINDOW(window_), FALSE);
    gtk_widget_set_app_paintable(window_, TRUE);
    // Clear pixels stay clear only with a compositing manager; without one
    // the window takes the shape of what it draws (apply_shape).
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_))) {
        // Without an RGBA visual, the default visual stays and clear pixels show opaque.
        gtk_widget_set_visual(window_, visual);
    }
    gtk_widget_add_events(
        window_, GDK_BUTTON_PRESS_MASK | GDK_POINTER_MOTION_MASK | GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
    signals_.connect(window_, "draw", on_draw, this);
    signals_.connect(window_, "motion-notify-event", on_motion, this);
    signals_.connect(window_, "enter-notify-event", on_crossing, this);
    signals_.connect(window_, "leave-notify-event", on_crossing, this);
    signals_.connect(window_, "button-press-event", on_press, this);
    // A compositing manager may come or go while the program runs.
    signals_.connect(gtk_widget_get_screen(window_), "composited-changed", on_composited_changed, this);
    AtkObject* accessible = gtk_widget_get_accessible(window_);
    atk_object_set_role(accessible, ATK_ROLE_NOTIFICATION);
    // Text set before the window existed is applied here.
    if (!accessible_text_.empty()) atk_object_set_name(accessible, accessible_text_.c_str());
}

void GtkPanel::set_accessible_text(const std::string& text) {
    expect_main_thread();
    accessible_text_ = text;
    if (window_) atk_object_set_name(gtk_widget_get_accessible(window_), text.c_str());
}

void GtkPanel::show(const LayerTree& tree, Rect frame) {
    expect_main_thread();
    ensure_window();
    tree_ = &tree;
    frame_ = frame;
    // Rounded up, so a fractional frame is not cut off: 320.4 becomes 321.
    int width = static_cast<int>(std::ceil(frame.width));
    int height = static_cast<int>(std::ceil(frame.height));
    gtk_widget_set_size_request(window_, width, height);
    gtk_window_resize(GTK_WINDOW(window_), width, height);
    if (layer_shell_) {
        // Here the layer shell picks the output and the top anchor does the placing, so frame.x
        // and frame.y go unused.
        if (GdkMonitor* monitor = primary_monitor()) layer_shell_->gtk_layer_set_monitor(GTK_WINDOW(window_), monitor);
    } else {
        // Turns the y-up frame top into the screen y of the window's top: a bottom of 1080 and a
        // frame top of 1040 give y 40.
        gtk_window_move(GTK_WINDOW(window_), static_cast<int>(std::lround(frame.x)),
                        static_cast<int>(std::lround(reference_bottom() - frame.top())));
    }
    // The first frame and its shape are there before the window maps.
    render_frame();
    gtk_widget_show(window_);
    apply_input_region();
    // Queues the paint and, while the tree animates, starts the frame timeout.
    redraw();
}

void GtkPanel::changed() {
    expect_main_thread();
    // Before the first show, or after hide, there is nothing to draw.
    if (!window_ || !tree_) return;
    render_frame();
    redraw();
}

void GtkPanel::redraw() {
    gtk_widget_queue_draw(window_);
    // One frame timeout at a time; on_frame clears frame_source_ when animation ends, so a later
    // change can start a new one.
    if (!frame_source_ && tree_->animating(clock_.now())) {
        frame_source_ = g_timeout_add(frame_interval_ms, on_frame, this);
    }
}

void GtkPanel::hide() {
    expect_main_thread();
    // The id is reset so a later redraw may add a timeout again.
    if (frame_source_) g_source_remove(std::exchange(frame_source_, 0));
    // The tree is not owned; with tree_ null, changed and on_frame stop drawing, so the tree must
    // stay valid until hide or the next show.
    tree_ = nullptr;
    pointer_over_.reset();
    if (window_) gtk_widget_hide(window_);
    drop_frame();
    drop_painted();
}

void GtkPanel::set_input_region(std::optional<Rect> region) {
    expect_main_thread();
    input_region_ = region;
    apply_input_region();
}

void GtkPanel::apply_input_region() {
    if (!window_) return;
    // With no region set, the window takes no pointer input, unless the Wayland step below adds
    // the drawn pixels.
    cairo_region_t* region = cairo_region_create();
    if (input_region_) {
        const Rect& r = *input_region_;
        // Turns the y-up region into window pixels, with sizes rounded up plus one. In an 80-high
        // frame, a region at x 10.5, y 20, 100×30 (top 50) gives {10, 30, 101, 31}.
        cairo_rectangle_int_t area{static_cast<int>(std::floor(r.x)),
                                   static_cast<int>(std::floor(frame_.height - r.top())),
                                   static_cast<int>(std::ceil(r.width)) + 1, static_cast<int>(std::ceil(r.height)) + 1};
        cairo_region_union_rectangle(region, &area);
    }
    // Wayland tells the panel of the pointer only over its input region:
    // there the card itself takes the pointer, so that hover can be seen.
    if (on_wayland() && frame_surface_) {
        cairo_region_t* drawn = gdk_cairo_region_create_from_surface(frame_surface_);
        cairo_region_union(region, drawn);
        cairo_region_destroy(drawn);
    }
    gtk_widget_input_shape_combine_region(window_, region);
    cairo_region_destroy(region);
}

void GtkPanel::start_ticks(Duration interval, std::function<void()> tick) {
    expect_main_thread();
    stop_ticks();
    tick_ = std::move(tick);
    // Truncated to whole milliseconds.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(interval).count();
    // Repeats until stop_ticks, since on_tick always continues.
    tick_source_ = g_timeout_add(static_cast<unsigned>(ms), on_tick, this);
}

void GtkPanel::stop_ticks() {
    expect_main_thread();
    if (tick_source_) g_source_remove(std::exchange(tick_source_, 0));
    tick_ = nullptr;
}

// One instant, drawn once: the window takes this frame's shape (without a
// compositing manager) and then paints its pixels, so shape and picture
// never belong to different instants.
void GtkPanel::render_frame() {
    if (!window_) return;
    // In device pixels, so that a scaled screen gets sharp text.
    int scale = gtk_widget_get_scale_factor(window_);
    // At least one logical pixel, so an empty frame still makes a valid surface; a 300.5×80 frame
    // at scale 2 gives 602×160.
    int width = std::max(1, static_cast<int>(std::ceil(frame_.width))) * scale;
    int height = std::max(1, static_cast<int>(std::ceil(frame_.height))) * scale;
    drop_frame();
    frame_surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    // Drawing works in logical units while the pixels are device pixels.
    cairo_surface_set_device_scale(frame_surface_, scale, scale);
    cairo_t* cr = cairo_create(frame_surface_);
    draw(cr, clock_.now());
    cairo_destroy(cr);
    // Before the paint: a window cut to nothing would get no paint at all.
    apply_shape();
    // On Wayland the input region includes the drawn pixels, so it follows every frame.
    if (on_wayland()) apply_input_region();
}

void GtkPanel::drop_frame() {
    // The pointer is nulled, so a second drop, or on_draw's check, sees no frame.
    if (frame_surface_) cairo_surface_destroy(std::exchange(frame_surface_, nullptr));
}

void GtkPanel::drop_painted() {
    // painted_ holds its own reference to the surface on_draw last painted.
    if (painted_) cairo_surface_destroy(std::exchange(painted_, nullptr));
}

// Without a compositing manager an RGBA window's clear pixels show as black,
// and edges cannot be blended: the window is cut to the frame's opaque
// pixels. With one, the whole window shows and blends.
void GtkPanel::apply_shape() {
    if (!window_ || !frame_surface_) return;
    // With compositing, any earlier shape is cleared and the whole window shows.
    if (gdk_screen_is_composited(gtk_widget_get_screen(window_))) {
        if (shaped_) gtk_widget_shape_combine_region(window_, nullptr);
        shaped_ = false;
        return;
    }
    // The region of the frame's non-transparent pixels.
    cairo_region_t* region = gdk_cairo_region_create_from_surface(frame_surface_);
    gtk_widget_shape_combine_region(window_, region);
    cairo_region_destroy(region);
    shaped_ = true;
}

void GtkPanel::draw(cairo_t* cr, Instant now) {
    if (!tree_) return;
    // Flips so y 0 is the bottom edge, as the layer tree expects.
    cairo_translate(cr, 0, frame_.height);
    cairo_scale(cr, 1, -1);
    // Checked on every frame, since compositing can come and go.
    bool blended = window_ && gdk_screen_is_composited(gtk_widget_get_screen(window_));
    draw_layer(cr, *tree_, LayerTree::root, now, 1, blended);
}

gboolean GtkPanel::on_draw(GtkWidget*, cairo_t* cr, gpointer self) noexcept {
    guarded("drawing the pop-down", [&] {
        auto* panel = static_cast<GtkPanel*>(self);
        // With no frame yet, one is rendered on demand.
        if (!panel->frame_surface_) panel->render_frame();
        // When render_frame has made a new surface, painted_ swaps its reference over to it.
        if (panel->painted_ != panel->frame_surface_) {
            if (panel->painted_) cairo_surface_destroy(panel->painted_);
            panel->painted_ = cairo_surface_reference(panel->frame_surface_);
        }
        // SOURCE replaces the window's pixels, transparency included, instead of blending over the
        // old frame.
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr, panel->frame_surface_, 0, 0);
        cairo_paint(cr);
    });
    return TRUE;
}

gboolean GtkPanel::on_press(GtkWidget*, GdkEventButton* event, gpointer self) noexcept {
    guarded("a press on the pop-down", [&] {
        auto* panel = static_cast<GtkPanel*>(self);
        // Only a single primary press counts, so double-press events are ignored; the handler is
        // copied so it may replace click_handler_ while it runs.
        if (event->button != GDK_BUTTON_PRIMARY || event->type != GDK_BUTTON_PRESS || !panel->click_handler_) return;
        auto handler = panel->click_handler_;
        // Turned into y-up panel coordinates: a press at y 10 in an 80-high panel gives 70.
        handler({event->x, panel->frame_.height - event->y});
    });
    return TRUE;
}

gboolean GtkPanel::on_motion(GtkWidget*, GdkEventMotion* event, gpointer self) noexcept {
    guarded("the pointer over the pop-down", [&] {
        static_cast<GtkPanel*>(self)->pointer_over_ = Point{event->x, event->y};
    });
    // FALSE lets other handlers see the event too.
    return FALSE;
}

gboolean GtkPanel::on_crossing(GtkWidget*, GdkEventCrossing* event, gpointer self) noexcept {
    guarded("the pointer crossing the pop-down", [&] {
        auto* panel = static_cast<GtkPanel*>(self);
        // Leaving clears the hover point; entering sets it as motion does.
        if (event->type == GDK_LEAVE_NOTIFY) {
            panel->pointer_over_.reset();
        } else {
            panel->pointer_over_ = Point{event->x, event->y};
        }
    });
    return FALSE;
}

void GtkPanel::on_composited_changed(GdkScreen*, gpointer self) noexcept {
    guarded("a compositing change", [&] {
        auto* panel = static_cast<GtkPanel*>(self);
        if (!panel->window_) return;
        // Re-rendered so the shape and shadow follow the new compositing state.
        panel->render_frame();
        gtk_widget_queue_draw(panel->window_);
    });
}

gboolean GtkPanel::on_frame(gpointer self) noexcept {
    auto* panel = static_cast<GtkPanel*>(self);
    bool more = guarded_or("a pop-down frame", false, [&] {
        // Hidden or never shown: the timeout ends.
        if (!panel->window_ || !panel->tree_) return false;
        panel->render_frame();
        gtk_widget_queue_draw(panel->window_);
        return panel->tree_->animating(panel->clock_.now());
    });
    // When animation ends, or drawing threw and guarded_or gave false, the source goes and its id
    // is cleared so redraw can add one again.
    if (more) return G_SOURCE_CONTINUE;
    panel->frame_source_ = 0;
    return G_SOURCE_REMOVE;
}

gboolean GtkPanel::on_tick(gpointer self) noexcept {
    guarded("a pop-down tick", [&] {
        // Copied, so the tick may call stop_ticks or start_ticks while it runs.
        auto tick = static_cast<GtkPanel*>(self)->tick_;
        if (tick) tick();
    });
    // Keeps firing until stop_ticks removes the source.
    return G_SOURCE_CONTINUE;
}

}  // namespace velmorant
