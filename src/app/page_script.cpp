/*
 * Hands out the bundled page script's text from the generated header, unchanged.
 */
#include "app/page_script.hpp"

#include "generated/page_script_js.hpp"

namespace velmorant {

std::string_view page_script() { return page_script_js; }

}  // namespace velmorant
