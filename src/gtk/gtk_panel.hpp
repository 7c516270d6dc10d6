#pragma once

#include "desktop/panel.hpp"
#include "gtk/gobject_holders.hpp"

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

namespace velmorant {

struct LayerShellLibrary;

// The pop-down panel on the GTK desktop: an RGBA popup window at the top of
// the primary monitor (on Wayland a layer surface anchored to the top edge;
// without layer shell the program runs through XWayland, display_backend), drawn with cairo from the layer tree. It
// redraws only after a change and while an animation runs, on a frame timer that exists only then; each frame is drawn
// once into an image that both paints the window and, without a compositing manager, cuts its shape. Its input region
// is the live shape, so clicks elsewhere reach the windows below. Screen readers read it as a notification named by its
// text. Main thread only.
class GtkPanel final : public PlatformPanel {
public:
    GtkPanel() = default;
    ~GtkPanel() override;
    GtkPanel(const GtkPanel&) = delete;
    GtkPanel& operator=(const GtkPanel&) = delete;

    std::optional<ScreenMetrics> primary_screen() override;
    bool reduce_motion() override;
    bool increase_contrast() override;
    Point pointer() override;
    TextSize measure_text(std::string_view text, double size, double weight) override;
    void show(const LayerTree& tree, Rect frame) override;
    void changed() override;
    void hide() override;
    void set_input_region(std::optional<Rect> region) override;
    void set_click_handler(std::function<void(Point)> handler) override { click_handler_ = std::move(handler); }
    void set_accessible_text(const std::string& text) override;
    void start_ticks(Duration interval, std::function<void()> tick) override;
    void stop_ticks() override;

    // For the tests: the popup window, while one was made, and the frame it
    // painted last (null while hidden).
    GtkWidget* window() const { return window_; }
    cairo_surface_t* painted_frame() const { return painted_; }

private:
    void ensure_window();
    void render_frame();
    // Paints the latest frame, and keeps rendering frames while the tree
    // animates.
    void redraw();
    void drop_frame();
    void drop_painted();
    void draw(cairo_t* cr, Instant now);
    void apply_shape();
    void apply_input_region();
    // The bottom edge of the primary monitor in GDK's coordinates: screen
    // coordinates here grow upward from there.
    double reference_bottom() const;

    static gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer self) noexcept;
    static gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer self) noexcept;
    static gboolean on_frame(gpointer self) noexcept;
    static void on_composited_changed(GdkScreen*, gpointer self) noexcept;
    static gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer self) noexcept;
    static gboolean on_crossing(GtkWidget*, GdkEventCrossing* event, gpointer self) noexcept;
    static gboolean on_tick(gpointer self) noexcept;

    GtkWidget* window_ = nullptr;  // owned: destroyed with the panel
    SignalConnections signals_;
    cairo_surface_t* frame_surface_ = nullptr;        // owned: the latest frame
    cairo_surface_t* painted_ = nullptr;              // owned: the frame on screen
    bool shaped_ = false;                             // a shape is set on the window
    const LayerShellLibrary* layer_shell_ = nullptr;  // set when placed through the layer-shell protocol
    std::optional<Point> pointer_over_;               // panel coordinates, y down; Wayland
    std::string accessible_text_;
    const LayerTree* tree_ = nullptr;
    Rect frame_;
    std::optional<Rect> input_region_;
    std::function<void(Point)> click_handler_;
    std::function<void()> tick_;
    SystemClock clock_;
    unsigned frame_source_ = 0;
    unsigned tick_source_ = 0;
};

}  // namespace velmorant
