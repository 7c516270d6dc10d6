/*
 * Builds the application's compiled-in context: configuration, updater settings, package data,
 * window icon, served page files and command permissions. Everything comes from built-in constants
 * and generated tables. A malformed piece therefore ends the process through context_failure
 * instead of returning an error.
 */
#include "config/app_context.hpp"

#include "base/fatal.hpp"
#include "config/permissions.hpp"
#include "generated/default_window_icon.hpp"
#include "generated/version.hpp"

#include <fmt/format.h>

namespace velmorant {
void context_failure(std::string_view reason) {
    fatal(fmt::format("the generated application context failed while it was being created: {}", reason));
}

SemVer parse_builtin_version(std::string_view text) {
    auto version = SemVer::parse(text);
    // context_failure does not return, so the dereference below is reached only with a parsed
    // version.
    if (!version) context_failure(fmt::format("the version \"{}\" is no semantic version", text));
    return *version;
}

AppContext build_app_context(EmbeddedPages pages) {
    AppConfig config;
    config.display_name = "Velmorant";
    config.version = std::string(built_version);
    config.identifier = app_identifier;
    config.content_policy = "default-src 'self'";

    // ordered_json keeps insertion order, so the settings serialize as endpoints, pubkey,
    // requireSignedVersion.
    nlohmann::ordered_json updater = nlohmann::ordered_json::object();
    updater["endpoints"] = nlohmann::ordered_json::array({std::string(update_endpoint)});
    updater["pubkey"] = std::string(update_public_key);
    updater["requireSignedVersion"] = true;
    config.plugin_settings.emplace("updater", std::move(updater));

    AppPackageInfo package_info{
        .name = "Velmorant",
        .version = parse_builtin_version(built_version),
        .authors = "",
        .description = "Velmorant as an app: a window around the bundled backend",
        .module_name = "velmorant",
    };

    // The page files receive the content policy here, before config is moved into the returned
    // context.
    auto page_files = std::make_shared<const EmbeddedPageFiles>(pages, config.content_policy);
    PermissionManifests manifests = permission_manifests();
    // The capability is resolved against the manifests while they are still owned here; both are
    // then moved into the authority.
    ResolvedCapability capability = resolve_page_capability(manifests);
    auto authority = std::make_shared<const PermissionAuthority>(std::move(manifests), std::move(capability));

    return AppContext{
        .config = std::move(config),
        .package_info = std::move(package_info),
        .default_window_icon = {default_window_icon_rgba, default_window_icon_width, default_window_icon_height},
        .page_files = std::move(page_files),
        .authority = std::move(authority),
    };
}

AppContext run_context_builder(EmbeddedPages pages) { return build_app_context(pages); }

std::string_view program_version() { return built_version; }

}  // namespace velmorant
