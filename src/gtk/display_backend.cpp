#include "gtk/display_backend.hpp"

#include "base/child_process.hpp"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <wayland-client.h>

#include <cstdlib>
#include <cstring>

namespace velmorant {
namespace {

constexpr const char* layer_shell_interface = "zwlr_layer_shell_v1";
constexpr const char* compositing_switch = "WEBKIT_DISABLE_COMPOSITING_MODE";

bool set(const char* variable) {
    const char* value = std::getenv(variable);
    return value && *value;
}

void on_global(void* found, wl_registry*, uint32_t, const char* interface, uint32_t) {
    if (std::strcmp(interface, layer_shell_interface) == 0) *static_cast<bool*>(found) = true;
}

void on_global_remove(void*, wl_registry*, uint32_t) {}

}  // namespace

bool wayland_offers_layer_shell() {
    wl_display* display = wl_display_connect(nullptr);
    if (!display) return false;
    bool found = false;
    static const wl_registry_listener listener{on_global, on_global_remove};
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, &found);
    wl_display_roundtrip(display);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return found;
}

void choose_display_backend() {
    if (set("GDK_BACKEND") || !set("WAYLAND_DISPLAY") || !set("DISPLAY")) return;
    if (!wayland_offers_layer_shell()) gdk_set_allowed_backends("x11");
}

void skip_gl_probe_without_compositor() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display) || std::getenv(compositing_switch)) return;
    if (gdk_screen_is_composited(gdk_display_get_default_screen(display))) return;
    set_own_variable(compositing_switch, "1");
}

}  // namespace velmorant
