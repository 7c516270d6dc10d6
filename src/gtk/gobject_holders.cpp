/*
 * Helpers for the GLib holders: logging the exception in flight at a callback boundary, and
 * wrapping a string as GBytes.
 */
#include "gtk/gobject_holders.hpp"

#include "base/log.hpp"

#include <exception>

namespace velmorant {

void log_escaped_error(const char* where) noexcept {
    try {
        // Rethrows the exception being handled to learn its type.
        throw;
    } catch (const std::exception& error) {
        try {
            log("ignored an error in {}: {}", where, error.what());
        } catch (...) {}
    } catch (...) {
        try {
            log("ignored an error in {}", where);
        } catch (...) {}
    }
}

GBytes* bytes_owning(std::string text) {
    // Heap-held so the free function can delete the string when the last GBytes reference goes.
    auto* held = new std::string(std::move(text));
    return g_bytes_new_with_free_func(
        held->data(), held->size(), [](gpointer owned) { delete static_cast<std::string*>(owned); }, held);
}

}  // namespace velmorant
