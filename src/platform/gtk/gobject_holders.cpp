/*
 * Logs and swallows the exception being handled. Call it only inside a catch handler, where the
 * bare throw rethrows it; logging errors are swallowed too, keeping noexcept.
 */
#include "platform/gtk/gobject_holders.hpp"

#include "base/log.hpp"

#include <exception>

namespace velmorant {

void log_escaped_error(const char* where) noexcept {
    try {
        throw;
    } catch (const std::exception& error) {
        try {
            log("ignored an error in {}: {}", where, error.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            log("ignored an error in {}", where);
        } catch (...) {
        }
    }
}

}  // namespace velmorant
