/*
 * Opens libgtk-layer-shell.so.0 at run time and resolves eight of its functions into a table. The
 * table is returned only when every one of them resolves; otherwise the error is returned.
 * layer_shell_library loads it once and hands every caller the same result.
 */
#include "platform/gtk/layer_shell_library.hpp"

#include "base/shared_library.hpp"

namespace velmorant {
namespace {

std::expected<LayerShellLibrary, std::string> load_layer_shell_library() {
    auto library = open_shared_library("libgtk-layer-shell.so.0");
    if (!library) return std::unexpected(std::move(library.error()));
    LayerShellLibrary table{};
    // Each function named once, so its text, its field and its prototype agree.
#define VELMORANT_RESOLVE(function) resolve(*library, #function, table.function)
    auto resolved = all_resolved({
        VELMORANT_RESOLVE(gtk_layer_is_supported),
        VELMORANT_RESOLVE(gtk_layer_init_for_window),
        VELMORANT_RESOLVE(gtk_layer_set_namespace),
        VELMORANT_RESOLVE(gtk_layer_set_layer),
        VELMORANT_RESOLVE(gtk_layer_set_anchor),
        VELMORANT_RESOLVE(gtk_layer_set_exclusive_zone),
        VELMORANT_RESOLVE(gtk_layer_set_keyboard_mode),
        VELMORANT_RESOLVE(gtk_layer_set_monitor),
    });
    if (!resolved) return std::unexpected(resolved.error());
#undef VELMORANT_RESOLVE
    return table;
}

}  // namespace

const std::expected<LayerShellLibrary, std::string>& layer_shell_library() {
    // A function-local static, so the load runs on the first call only, and its failure is kept
    // too: it is never retried.
    static const std::expected<LayerShellLibrary, std::string> library = load_layer_shell_library();
    return library;
}

}  // namespace velmorant
