#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmorant {

// `html` with `policy` written into it as a Content-Security-Policy meta
// element, so that the page carries the policy its response header would
// have given it. The element goes right after the doctype, before anything
// the policy governs. Nothing when that cannot be done to the same effect:
// a page that does not open with a doctype (an element before it would
// change how the page is read), or a policy naming directives that only a
// header can carry. An empty policy leaves the page as it is.
std::optional<std::string> page_with_policy(std::string_view html, std::string_view policy);

// Whether the content-policy directive `directive` ("script-src 'self'",
// white space before it allowed) is the one called `name`, in any case.
bool names_directive(std::string_view directive, std::string_view name);

}  // namespace velmorant
