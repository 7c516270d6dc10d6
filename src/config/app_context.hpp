#pragma once

#include "config/embedded_pages.hpp"
#include "runtime/app_context.hpp"

#include <string_view>

namespace velmorant {

// The application's identifier, also known before the context is built.
inline constexpr std::string_view app_identifier = "app.velmorant.desktop";

// Where the updater finds the release manifest.
inline constexpr std::string_view update_endpoint =
    "https://updates.velmorant.app/desktop/stable/linux-x86_64/releases/manifests/current/latest.json";

// The base64 text of the minisign public-key file that signs our releases.
inline constexpr std::string_view update_public_key =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgODRFRjMwMTFERjVGNTU3NgpSV1IyVlYvZkVURHZoTmtkVjZrTCtLMVRK"
    "UUVvYW1iWDAzWGc1UFl6NGpPODExR2tONi9PY2tQVAo=";

static_assert(update_endpoint.size() == 96 && update_endpoint.ends_with("/latest.json"));
static_assert(update_public_key.size() == 152);

// The version this program was built as (project(VERSION) in CMakeLists.txt),
// also known before the context is built (`--version` needs no context).
std::string_view program_version();

// Ends the process (status 101) from the context thread: built-in data is malformed.
[[noreturn]] void context_failure(std::string_view reason);

// The built-in version text as a semantic version; malformed is a context failure.
SemVer parse_builtin_version(std::string_view text);

// Assembles the compiled-in context around the embedded page files.
// Malformed built-in data is a context failure.
AppContext build_app_context(EmbeddedPages pages = embedded_pages());

// The context thread's body: builds the context for the start-up to join.
AppContext run_context_builder(EmbeddedPages pages = embedded_pages());

}  // namespace velmorant
