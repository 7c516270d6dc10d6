#pragma once

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <string>
#include <string_view>

namespace velmorant {

// A script that calls `function` (the text of a script file holding one
// function expression) with `arguments`, each written as a JSON literal:
// quotes, backslashes and control characters in a value stay its own text.
std::string script_call(std::string_view function, std::initializer_list<nlohmann::json> arguments);

// Dispatches the event `name` on the page's window, with `detail` (none:
// null) (page_event.js).
std::string page_event_script(std::string_view name, const nlohmann::json& detail = nullptr);

// Dispatches the cancelable event `name` with `detail`, and unless a
// listener cancels it moves the page to `path` (open_in_page.js).
std::string open_in_page_script(std::string_view name, std::string_view detail, std::string_view path);

}  // namespace velmorant
