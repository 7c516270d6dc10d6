/*
 * Picks the windowing backend GTK will open and adjusts the environment around that choice.
 * choose_display_backend has to run before GDK opens a display, because it may limit GDK to X11.
 * It records its choice in chosen_backend, which skip_gl_probe_without_compositor reads, so these
 * two are called in that order. A Wayland session is kept only when there is no X display or when
 * the compositor offers the layer-shell global, which is probed over a short-lived connection.
 */
#include "platform/gtk/display_backend.hpp"

#include "base/child_process.hpp"

#include <X11/Xlib.h>
#include <gdk/gdk.h>
#include <wayland-client.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace velmorant {
namespace {

constexpr const char* layer_shell_interface = "zwlr_layer_shell_v1";
constexpr const char* compositing_switch = "WEBKIT_DISABLE_COMPOSITING_MODE";

bool set(const char* variable) {
    const char* value = std::getenv(variable);
    return value && *value;
}

// Registry listener: sets the bool given as listener data when an announced global is the
// layer-shell interface.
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
    // One roundtrip makes the compositor announce all its globals before the registry is dropped.
    wl_display_roundtrip(display);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return found;
}

namespace {

// Which backend GTK is going to open; none where it may pick either.
enum class Backend { X11, Wayland, Undecided };

Backend chosen_backend = Backend::Undecided;

Backend choose() {
    // An explicit GDK_BACKEND decides. Only exactly "x11" counts as X11, so a list such as
    // "x11,wayland" stays Undecided.
    if (const char* backend = std::getenv("GDK_BACKEND"); backend && *backend)
        return std::strcmp(backend, "x11") == 0 ? Backend::X11 : Backend::Undecided;
    if (!set("WAYLAND_DISPLAY")) return set("DISPLAY") ? Backend::X11 : Backend::Undecided;
    if (!set("DISPLAY") || wayland_offers_layer_shell()) return Backend::Wayland;
    // Both displays exist but Wayland lacks layer shell, so GDK is limited to X11 to match the
    // recorded choice.
    gdk_set_allowed_backends("x11");
    return Backend::X11;
}

}  // namespace

void choose_display_backend() { chosen_backend = choose(); }

void skip_gl_probe_without_compositor() {
    // A switch already present in the environment, even an empty one, is left alone.
    if (chosen_backend != Backend::X11 || std::getenv(compositing_switch) || x_display_composited()) return;
    set_own_variable(compositing_switch, "1");
}

// As GDK tells: a compositing manager owns the screen's _NET_WM_CM_Sn
// selection.
bool x_display_composited() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    // On screen 0 this gives "_NET_WM_CM_S0".
    std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    bool composited = XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False)) != None;
    XCloseDisplay(display);
    return composited;
}

}  // namespace velmorant
