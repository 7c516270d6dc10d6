/*
 * Fills an AppIndicatorLibrary from the shared library through load_function_table, resolving each
 * field by its own name. The result is held in a function-local static, which C++ initialises only
 * on the first call.
 */
#include "gtk/app_indicator_library.hpp"

#include "base/shared_library.hpp"

namespace velmorant {

const std::expected<AppIndicatorLibrary, std::string>& app_indicator_library() {
    static const auto functions = load_function_table<AppIndicatorLibrary>(
        "libayatana-appindicator3.so.1", [](const SharedLibrary& library, AppIndicatorLibrary& table) {
            return all_resolved({
                VELMORANT_RESOLVE(app_indicator_get_type),
                VELMORANT_RESOLVE(app_indicator_new_with_path),
                VELMORANT_RESOLVE(app_indicator_set_icon_full),
                VELMORANT_RESOLVE(app_indicator_set_title),
                VELMORANT_RESOLVE(app_indicator_set_menu),
                VELMORANT_RESOLVE(app_indicator_set_status),
            });
        });
    return functions;
}

}  // namespace velmorant
