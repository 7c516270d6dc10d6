#pragma once

#include <gtk-layer-shell/gtk-layer-shell.h>

#include <expected>
#include <string>

namespace velmorant {

// The gtk-layer-shell functions the pop-down calls. Only a pop-down on
// Wayland needs them, so the library is mapped then, not at every start. Each
// field has the name and the prototype of the function it points to.
struct LayerShellLibrary {
    decltype(&::gtk_layer_is_supported) gtk_layer_is_supported;
    decltype(&::gtk_layer_init_for_window) gtk_layer_init_for_window;
    decltype(&::gtk_layer_set_namespace) gtk_layer_set_namespace;
    decltype(&::gtk_layer_set_layer) gtk_layer_set_layer;
    decltype(&::gtk_layer_set_anchor) gtk_layer_set_anchor;
    decltype(&::gtk_layer_set_exclusive_zone) gtk_layer_set_exclusive_zone;
    decltype(&::gtk_layer_set_keyboard_mode) gtk_layer_set_keyboard_mode;
    decltype(&::gtk_layer_set_monitor) gtk_layer_set_monitor;
};

// The functions of "libgtk-layer-shell.so.0", loaded by the first call and
// kept; a library that cannot be loaded is the same error on every call.
// Main thread.
const std::expected<LayerShellLibrary, std::string>& layer_shell_library();

}  // namespace velmorant
