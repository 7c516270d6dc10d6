// The new-mail pop-down on the real desktop: a popup window at the top
// centre of the screen that draws the card, takes a real click on it and
// goes away.

#include "../support/sample_news.hpp"
#include "gui_fixture.hpp"
#include "notch/notch_panel.hpp"
#include "runtime/main_window_service.hpp"

#include "notch/notch_phases.hpp"

#include <gtest/gtest.h>

namespace velmorant::gui {
namespace {

using testing::sample_news;

std::vector<uint64_t> opened_mail;

void record_open(const AppHandle&, std::string_view, uint64_t id, std::string_view) { opened_mail.push_back(id); }

// An application with a pop-down whose clicks land in `opened_mail`.
GuiApp notch_app() {
    return GuiApp([](AppBuilder& builder, AppContext&) {
        builder.manage(std::make_shared<MainWindowService>(MainWindowService{.label = "main", .open = record_open}));
        builder.manage(std::make_shared<NotchCell>());
    });
}

NotchCell& notch_cell(const GuiApp& app) { return app.handle().state<NotchCell>(); }

// Real input through the X server (XTEST), as a user's.
bool xdotool(const std::string& arguments) {
    std::string command = "xdotool " + arguments;
    int status = 0;
    return g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, nullptr) && status == 0;
}

// How many pixels of the window are bright, and how many dark.
std::pair<int, int> bright_and_dark(GdkWindow* window) {
    auto shot = GObjectRef<GdkPixbuf>::adopt(
        gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window), gdk_window_get_height(window)));
    if (!shot) return {0, 0};
    const guchar* pixels = gdk_pixbuf_get_pixels(shot.get());
    int channels = gdk_pixbuf_get_n_channels(shot.get());
    int stride = gdk_pixbuf_get_rowstride(shot.get());
    int bright = 0;
    int dark = 0;
    for (int y = 0; y < gdk_pixbuf_get_height(shot.get()); ++y) {
        for (int x = 0; x < gdk_pixbuf_get_width(shot.get()); ++x) {
            const guchar* p = pixels + y * stride + x * channels;
            int level = p[0] + p[1] + p[2];
            bright += level > 600;
            dark += level < 30;
        }
    }
    return {bright, dark};
}

TEST(Notch, APlacedPopDownAppearsAtTheTopCentreAndGoesAwayOnAClick) {
    GuiApp app = notch_app();
    opened_mail.clear();
    GtkPanel& panel = platform().panel();
    News news = sample_news();
    app.handle().post_to_main([handle = app.handle(), news] { show_news_on_main_thread(handle, news); });
    ASSERT_TRUE(pump_until([&] { return panel.window() && gtk_widget_get_mapped(panel.window()); }));
    ASSERT_TRUE(pump_until([&] { return notch_cell(app).state->phase == NotchPhase::Open; }, 30s));

    GdkWindow* gdk = gtk_widget_get_window(panel.window());
    GdkMonitor* monitor = gdk_display_get_primary_monitor(gdk_display_get_default());
    if (!monitor) monitor = gdk_display_get_monitor(gdk_display_get_default(), 0);
    GdkRectangle screen;
    gdk_monitor_get_geometry(monitor, &screen);
    int x = 0;
    int y = 0;
    gdk_window_get_origin(gdk, &x, &y);
    EXPECT_EQ(y, screen.y);
    EXPECT_EQ(x + gdk_window_get_width(gdk) / 2, screen.x + screen.width / 2);
    // What a screen reader reads.
    AtkObject* accessible = gtk_widget_get_accessible(panel.window());
    EXPECT_STREQ(atk_object_get_name(accessible), "Quarterly report, From Ann, Open");
    EXPECT_EQ(atk_object_get_role(accessible), ATK_ROLE_NOTIFICATION);

    // Let the card finish growing, then look at it.
    pump_until([] { return false; }, 600ms);
    auto [bright, dark] = bright_and_dark(gdk);
    EXPECT_GT(bright, 20) << "the texts";
    EXPECT_GT(dark, 1000) << "the card";

    // Rest the pointer on the card until it takes clicks, then click.
    const Rect card = notch_cell(app).state->geometry.open_rect;
    int click_x = x + static_cast<int>(card.x + card.width / 2);
    int click_y = y + gdk_window_get_height(gdk) - static_cast<int>(card.y + card.height / 2);
    ASSERT_TRUE(xdotool("mousemove --sync " + std::to_string(click_x) + " " + std::to_string(click_y)));
    ASSERT_TRUE(pump_until([&] { return notch_cell(app).state->hovered; }, 30s));
    pump_until([] { return false; }, 100ms);
    ASSERT_TRUE(xdotool("click 1"));

    EXPECT_TRUE(pump_until([&] { return !gtk_widget_get_mapped(panel.window()); }, 30s));
    EXPECT_EQ(opened_mail, std::vector<uint64_t>{42});
    discard_notch(app.handle());
}

// A press right as the card appears, with no hover seen first (a quick
// click, a tap on a touchscreen), lands on the card, not on what lies under.
TEST(Notch, APressTheMomentTheCardShowsLandsOnTheCard) {
    GuiApp app = notch_app();
    opened_mail.clear();
    GtkPanel& panel = platform().panel();
    News news = sample_news("Quick", "Q", 7);
    app.handle().post_to_main([handle = app.handle(), news] { show_news_on_main_thread(handle, news); });
    ASSERT_TRUE(pump_until([&] { return panel.window() && gtk_widget_get_mapped(panel.window()); }));
    ASSERT_EQ(notch_cell(app).state->phase, NotchPhase::Peek);
    EXPECT_FALSE(notch_cell(app).state->hovered);
    GdkWindow* gdk = gtk_widget_get_window(panel.window());
    int x = 0, y = 0;
    gdk_window_get_origin(gdk, &x, &y);
    const Rect card = notch_cell(app).state->geometry.peek_rect;
    int click_x = x + static_cast<int>(card.x + card.width / 2);
    int click_y = y + gdk_window_get_height(gdk) - static_cast<int>(card.y + card.height / 2);
    ASSERT_TRUE(xdotool("mousemove " + std::to_string(click_x) + " " + std::to_string(click_y) + " click 1"));
    EXPECT_TRUE(pump_until([&] { return !opened_mail.empty(); }, 5s));
    EXPECT_EQ(opened_mail, std::vector<uint64_t>{7});
    xdotool("mousemove 0 500");
    discard_notch(app.handle());
}

// A white screen background, so that what the panel leaves clear, and its
// shadow, can be told from its black card. The X server itself repaints
// the background that a shrinking panel uncovers, at once, as a desktop
// would; a window of the test's own would wait for the test's loop.
class Backdrop {
public:
    Backdrop() { xsetroot("white"); }
    ~Backdrop() { xsetroot("black"); }
    Backdrop(const Backdrop&) = delete;
    Backdrop& operator=(const Backdrop&) = delete;

private:
    static void xsetroot(const std::string& colour) {
        int status = 0;
        g_spawn_command_line_sync(("xsetroot -solid " + colour).c_str(), nullptr, nullptr, &status, nullptr);
    }
};

// What the screen shows under the panel, read back as the user sees it.
struct PanelShot {
    GObjectRef<GdkPixbuf> pixels;
    int width = 0;
    int height = 0;

    static PanelShot take(GtkPanel& panel) {
        GdkWindow* window = gtk_widget_get_window(panel.window());
        int x = 0;
        int y = 0;
        gdk_window_get_origin(window, &x, &y);
        PanelShot shot;
        shot.width = gdk_window_get_width(window);
        shot.height = gdk_window_get_height(window);
        gdk_display_sync(gdk_display_get_default());
        shot.pixels = GObjectRef<GdkPixbuf>::adopt(
            gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, shot.width, shot.height));
        return shot;
    }
    // Red + green + blue, 0 to 765; x and y from the panel's top-left.
    int level(int x, int y) const {
        const guchar* p = gdk_pixbuf_get_pixels(pixels.get()) + y * gdk_pixbuf_get_rowstride(pixels.get()) +
                          x * gdk_pixbuf_get_n_channels(pixels.get());
        return p[0] + p[1] + p[2];
    }
};

// The level of a pixel of the screen far from the panel: the background.
int background_level() {
    GdkWindow* root = gdk_get_default_root_window();
    auto pixel =
        GObjectRef<GdkPixbuf>::adopt(gdk_pixbuf_get_from_window(root, 0, gdk_window_get_height(root) - 1, 1, 1));
    const guchar* p = gdk_pixbuf_get_pixels(pixel.get());
    return p[0] + p[1] + p[2];
}

// The alpha of a frame's pixel (x and y from the top-left).
int frame_alpha(cairo_surface_t* frame, int x, int y) {
    cairo_surface_flush(frame);
    const unsigned char* row = cairo_image_surface_get_data(frame) + y * cairo_image_surface_get_stride(frame);
    uint32_t pixel = reinterpret_cast<const uint32_t*>(row)[x];
    return static_cast<int>(pixel >> 24);
}

// Whether a pixel within two of (x, y) in `frame` has at least `alpha`.
bool near_alpha(cairo_surface_t* frame, int x, int y, int alpha) {
    int width = cairo_image_surface_get_width(frame);
    int height = cairo_image_surface_get_height(frame);
    for (int ny = std::max(y - 2, 0); ny <= std::min(y + 2, height - 1); ++ny) {
        for (int nx = std::max(x - 2, 0); nx <= std::min(x + 2, width - 1); ++nx) {
            if (frame_alpha(frame, nx, ny) >= alpha) return true;
        }
    }
    return false;
}

// Dark pixels on the screen outside the shape of the frame on screen (its
// pixels at least half opaque), the card's edge of two pixels aside: the
// black band of a shape that does not match its picture. A shape a frame
// behind leaves a band of thousands; the next frame's shape, applied just
// before its paint, may differ from the one read back by a few.
constexpr int fringe_tolerance = 60;

int dark_fringe(GtkPanel& panel, const PanelShot& shot) {
    cairo_surface_t* frame = panel.painted_frame();
    if (!frame) return 1 << 30;
    int width = std::min(shot.width, cairo_image_surface_get_width(frame));
    int height = std::min(shot.height, cairo_image_surface_get_height(frame));
    int dark = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) dark += shot.level(x, y) < 300 && !near_alpha(frame, x, y, 128);
    }
    return dark;
}

// Translucent pixels of the frame on screen away from its opaque ones: a
// shadow. Without a compositing manager it could not blend and would cut a
// dark band into the window's shape.
int shadow_pixels(GtkPanel& panel) {
    cairo_surface_t* frame = panel.painted_frame();
    if (!frame) return -1;
    int count = 0;
    for (int y = 0; y < cairo_image_surface_get_height(frame); ++y) {
        for (int x = 0; x < cairo_image_surface_get_width(frame); ++x) {
            int alpha = frame_alpha(frame, x, y);
            count += alpha > 0 && alpha < 255 && !near_alpha(frame, x, y, 255);
        }
    }
    return count;
}

int dark_pixels(const PanelShot& shot) {
    int dark = 0;
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) dark += shot.level(x, y) < 30;
    }
    return dark;
}

NotchState& notch(const GuiApp& app) { return *notch_cell(app).state; }

void present(const GuiApp& app, const News& news) {
    app.handle().post_to_main([handle = app.handle(), news] { show_news_on_main_thread(handle, news); });
}

// A compositing manager that starts after the pop-down was first shown (and
// had cut its shape without one) does not leave the next one invisible.
TEST(Notch, APopDownShowsAfterACompositingManagerStarts) {
    GuiApp app = notch_app();
    Backdrop backdrop;
    GtkPanel& panel = platform().panel();
    present(app, sample_news());
    ASSERT_TRUE(pump_until([&] { return notch_cell(app).state && notch(app).phase == NotchPhase::Open; }, 30s));
    close_notch(notch(app), SystemClock().now());
    ASSERT_TRUE(pump_until([&] { return notch(app).phase == NotchPhase::Hidden; }, 30s));

    Compositor compositor;
    ASSERT_TRUE(compositor.running());
    present(app, sample_news("Second"));
    ASSERT_TRUE(pump_until([&] { return notch(app).phase == NotchPhase::Open; }, 30s));
    pump_until([] { return false; }, 700ms);
    EXPECT_GT(dark_pixels(PanelShot::take(panel)), 5000) << "the card";
    discard_notch(app.handle());
}

// One pop-down from peek to closing, with and without a compositing
// manager: the card shows in every phase, the screen is dark only where the
// frame drawn is, and with a compositing manager the card casts its shadow.
TEST(Notch, EveryPhaseShowsTheCardWithItsShadowAndNoDarkFringe) {
    for (bool composited : {false, true}) {
        SCOPED_TRACE(composited ? "with a compositing manager" : "without one");
        GuiApp app = notch_app();
        Backdrop backdrop;
        std::optional<Compositor> compositor;
        if (composited) {
            compositor.emplace();
            ASSERT_TRUE(compositor->running());
        }
        GtkPanel& panel = platform().panel();
        present(app, sample_news());
        ASSERT_TRUE(pump_until([&] { return notch_cell(app).state && notch(app).phase == NotchPhase::Peek; }, 30s));
        pump_until([] { return false; }, 400ms);
        PanelShot peek = PanelShot::take(panel);
        EXPECT_GT(dark_pixels(peek), 500) << "the strip";
        if (!composited) {
            EXPECT_LT(dark_fringe(panel, peek), fringe_tolerance);
        }

        ASSERT_TRUE(pump_until([&] { return notch(app).phase == NotchPhase::Open; }, 30s));
        pump_until([] { return false; }, 700ms);
        PanelShot open = PanelShot::take(panel);
        EXPECT_GT(dark_pixels(open), 5000) << "the card";
        if (!composited) {
            EXPECT_LT(dark_fringe(panel, open), fringe_tolerance);
        }
        // Just under the middle of the card's bottom edge.
        const Rect card = notch(app).geometry.open_rect;
        int below = open.height - static_cast<int>(card.y) + 6;
        int shade = open.level(open.width / 2, below);
        int background = background_level();
        if (composited) {
            EXPECT_LT(shade, background - 40) << "the shadow shows";
            EXPECT_GT(shade, 60) << "the shadow is soft";
            EXPECT_GT(shadow_pixels(panel), 2000);
        } else {
            EXPECT_GE(shade, background - 10) << "no shadow without a compositing manager";
            EXPECT_LT(shadow_pixels(panel), fringe_tolerance);
        }
        EXPECT_NEAR(open.level(4, 4), background, 20) << "the clear corner shows what lies below";

        close_notch(notch(app), SystemClock().now());
        pump_until([] { return false; }, 150ms);
        ASSERT_EQ(notch(app).phase, NotchPhase::Closing);
        PanelShot closing = PanelShot::take(panel);
        EXPECT_GT(dark_pixels(closing), 200) << "the shrinking card";
        if (!composited) {
            EXPECT_LT(dark_fringe(panel, closing), fringe_tolerance);
        }
        ASSERT_TRUE(pump_until([&] { return notch(app).phase == NotchPhase::Hidden; }, 30s));
        discard_notch(app.handle());
    }
}

// Texts that do not fit stay inside the card: a long button label is cut in
// a pill that leaves the texts their room, a wide avatar text shrinks, and a
// right-to-left title starts beside the avatar.
TEST(Notch, ContentThatDoesNotFitStaysInsideTheCard) {
    GuiApp app = notch_app();
    GtkPanel& panel = platform().panel();
    News news = sample_news("\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd", "WWW");
    news.open = "Open this message in the main window of the program now";
    present(app, news);
    ASSERT_TRUE(pump_until([&] { return notch_cell(app).state && notch(app).phase == NotchPhase::Open; }, 30s));
    pump_until([] { return false; }, 700ms);
    const LayerTree& tree = notch(app).tree;
    const NotchLayers& ids = notch(app).layers;
    const Rect pill = tree.at(ids.pill).frame;
    const Rect title = tree.at(ids.title_label).frame;
    const Rect content = tree.at(ids.content).frame;
    EXPECT_GE(pill.x, title.right()) << "the pill leaves the texts their room";
    EXPECT_GT(title.width, 150) << "the texts keep most of the card";
    EXPECT_LE(pill.right(), notch(app).geometry.open_rect.width - 32);

    const Layer& avatar_text = tree.at(ids.avatar_label);
    EXPECT_LT(avatar_text.font_size, 20) << "the wide avatar text shrinks";
    EXPECT_LE(panel.measure_text(avatar_text.text, avatar_text.font_size, avatar_text.font_weight).width, 38);

    // The title's ink, in the frame on screen: it starts near the title's
    // left edge (the avatar's side), not against the pill.
    cairo_surface_t* frame = panel.painted_frame();
    ASSERT_NE(frame, nullptr);
    cairo_surface_flush(frame);
    int height = cairo_image_surface_get_height(frame);
    double left = content.x + title.x;
    int top = height - static_cast<int>(content.y + title.top());
    int bottom = height - static_cast<int>(content.y + title.y);
    int first_ink = -1;
    for (int x = static_cast<int>(left); x < static_cast<int>(left + title.width) && first_ink < 0; ++x) {
        for (int y = std::max(top, 0); y < bottom; ++y) {
            const unsigned char* row = cairo_image_surface_get_data(frame) + y * cairo_image_surface_get_stride(frame);
            uint32_t pixel = reinterpret_cast<const uint32_t*>(row)[x];
            if (((pixel >> 8) & 0xff) > 160) {
                first_ink = x;
                break;
            }
        }
    }
    ASSERT_GE(first_ink, 0) << "the title shows";
    EXPECT_LT(first_ink - left, 12) << "the right-to-left title starts beside the avatar";
    discard_notch(app.handle());
}

}  // namespace
}  // namespace velmorant::gui
