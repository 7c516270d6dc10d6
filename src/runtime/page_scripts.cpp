#include "runtime/page_scripts.hpp"

#include "generated/open_in_page_js.hpp"
#include "generated/page_event_js.hpp"

namespace velmorant {

std::string script_call(std::string_view function, std::initializer_list<nlohmann::json> arguments) {
    std::string script = "(";
    script += function;
    script += "\n)(";  // a file may end in a line comment
    bool first = true;
    for (const nlohmann::json& argument : arguments) {
        if (!first) script += ", ";
        first = false;
        // Text that is not UTF-8 is replaced, never passed on half-escaped.
        script += argument.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    script += ");";
    return script;
}

std::string page_event_script(std::string_view name, const nlohmann::json& detail) {
    return script_call(page_event_js, {name, detail});
}

std::string open_in_page_script(std::string_view name, std::string_view detail, std::string_view path) {
    return script_call(open_in_page_js, {name, detail, path});
}

}  // namespace velmorant
