#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmorant {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded: "name=value&…", spaces as "+", every
// other byte outside letters, digits and "*-._" percent-encoded.
std::string form_urlencode(const FormPairs& pairs);

// The pairs of a query ("a=1&b=2", without "?"): "+" is a space, "%XX" the
// byte it names, ill-formed UTF-8 becomes U+FFFD. Empty pieces between "&"s
// are skipped; a piece without "=" has the empty value.
FormPairs form_urldecode(std::string_view query);

}  // namespace velmorant
