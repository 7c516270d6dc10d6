/*
 * Maps the gtk-layer-shell library on first use and returns its table of function pointers, or the
 * error text, from one function-local static.
 */
#include "gtk/layer_shell_library.hpp"

#include "base/shared_library.hpp"

namespace velmorant {

const std::expected<LayerShellLibrary, std::string>& layer_shell_library() {
    // A function-local static is initialised once, on the first call; every later call returns a
    // reference to that same result.
    static const auto functions = load_function_table<LayerShellLibrary>(
        "libgtk-layer-shell.so.0", [](const SharedLibrary& library, LayerShellLibrary& table) {
            return all_resolved({
                VELMORANT_RESOLVE(gtk_layer_is_supported),
                VELMORANT_RESOLVE(gtk_layer_init_for_window),
                VELMORANT_RESOLVE(gtk_layer_set_namespace),
                VELMORANT_RESOLVE(gtk_layer_set_layer),
                VELMORANT_RESOLVE(gtk_layer_set_anchor),
                VELMORANT_RESOLVE(gtk_layer_set_exclusive_zone),
                VELMORANT_RESOLVE(gtk_layer_set_keyboard_mode),
                VELMORANT_RESOLVE(gtk_layer_set_monitor),
            });
        });
    return functions;
}

}  // namespace velmorant
