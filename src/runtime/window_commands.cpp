/*
 * Answers three of the runtime's own window commands from the page: start dragging, toggle
 * maximize, and set the background color after checking its argument. A matched command is always
 * answered, with null on success or with an argument error. An unmatched name is left for other
 * handlers.
 */
#include "runtime/window_commands.hpp"

#include <optional>

namespace velmorant {
namespace {

// [r, g, b] or [r, g, b, a], each 0..255.
std::optional<Rgba> color_from(const nlohmann::json& value) {
    // Takes three or four elements. A missing alpha stays 255, so [10, 20, 30] gives an opaque
    // color.
    if (!value.is_array() || value.size() < 3 || value.size() > 4) return std::nullopt;
    uint8_t parts[4] = {0, 0, 0, 255};
    for (size_t i = 0; i < value.size(); ++i) {
        if (!value[i].is_number_unsigned() || value[i].get<uint64_t>() > 255) return std::nullopt;
        parts[i] = static_cast<uint8_t>(value[i].get<uint64_t>());
    }
    return Rgba{parts[0], parts[1], parts[2], parts[3]};
}

}  // namespace

bool handle_window_command(CommandRequest& request) {
    const std::string& name = request.name;
    if (name == "plugin:window|start_dragging") {
        request.window.start_dragging();
    } else if (name == "plugin:window|internal_toggle_maximize") {
        request.window.toggle_maximize();
    } else if (name == "plugin:window|set_background_color") {
        // Arguments that are not an object, or that have no "value", give null, which color_from
        // rejects because it is not an array.
        auto color = color_from(request.args.is_object() ? request.args.value("value", nlohmann::json()) : nullptr);
        if (!color) {
            request.respond.reject(argument_error(name, "value", "expected a list of three or four numbers 0-255"));
            return true;
        }
        request.window.set_background_color(*color);
    } else {
        return false;
    }
    request.respond.resolve(nullptr);
    return true;
}

}  // namespace velmorant
