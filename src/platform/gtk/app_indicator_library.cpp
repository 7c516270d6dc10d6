/*
 * Loads the Ayatana AppIndicator library at run time and fills a table with its five functions.
 * The first call does the work, and every later call returns that same result, whether a table or
 * an error.
 */
#include "platform/gtk/app_indicator_library.hpp"

#include "base/shared_library.hpp"

namespace velmorant {
namespace {

std::expected<AppIndicatorLibrary, std::string> load_app_indicator_library() {
    auto library = open_shared_library("libayatana-appindicator3.so.1");
    if (!library) return std::unexpected(std::move(library.error()));
    AppIndicatorLibrary table{};
    // Each function named once, so its text, its field and its prototype agree.
#define VELMORANT_RESOLVE(function) resolve(*library, #function, table.function)
    auto resolved = all_resolved({
        VELMORANT_RESOLVE(app_indicator_new_with_path),
        VELMORANT_RESOLVE(app_indicator_set_icon_full),
        VELMORANT_RESOLVE(app_indicator_set_title),
        VELMORANT_RESOLVE(app_indicator_set_menu),
        VELMORANT_RESOLVE(app_indicator_set_status),
    });
    // Any error from all_resolved is returned in place of the table, so a half-filled table never
    // reaches callers.
    if (!resolved) return std::unexpected(resolved.error());
#undef VELMORANT_RESOLVE
    return table;
}

}  // namespace

const std::expected<AppIndicatorLibrary, std::string>& app_indicator_library() {
    // A function-local static is initialised once and thread-safely; a failed load is kept and
    // never retried.
    static const std::expected<AppIndicatorLibrary, std::string> library = load_app_indicator_library();
    return library;
}

}  // namespace velmorant
