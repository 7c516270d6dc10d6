/*
 * Chooses GDK's display backend before GTK starts. It opens a short-lived Wayland connection and
 * does one registry round trip to learn whether the compositor advertises the layer-shell global.
 * When it does not, GDK is limited to X11.
 */
#include "gtk/display_backend.hpp"

#include <gdk/gdk.h>
#include <wayland-client.h>

#include <cstdlib>
#include <cstring>

namespace velmorant {
namespace {

constexpr const char* layer_shell_interface = "zwlr_layer_shell_v1";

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
    // One round trip delivers the globals announced so far to on_global, which sets found on a
    // name match.
    wl_display_roundtrip(display);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return found;
}

void choose_display_backend() {
    // The choice is left alone when the user set GDK_BACKEND, when there is no Wayland session, or
    // when no X display is there to fall back to.
    if (set("GDK_BACKEND") || !set("WAYLAND_DISPLAY") || !set("DISPLAY")) return;
    if (!wayland_offers_layer_shell()) gdk_set_allowed_backends("x11");
}

}  // namespace velmorant
