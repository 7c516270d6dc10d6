#include "config/permissions.hpp"

#include "config/app_context.hpp"

#include <fmt/format.h>

namespace velmorant {
namespace {

// What the main window's pages may call: the program's nine commands and
// the three window operations of the injected page script.
constexpr std::string_view page_permissions[] = {
    "allow-ask-notifications",
    "allow-clear-app-cache",
    "allow-mail-app-state",
    "allow-mail-menu-state",
    "allow-make-mail-app-default",
    "allow-notification-permission",
    "allow-open-notification-settings",
    "allow-print-mail",
    "allow-sheet-shown",
    "core:window:allow-internal-toggle-maximize",
    "core:window:allow-set-background-color",
    "core:window:allow-start-dragging",
};

// From where: the main window, as the embedded page or as a backend page.
constexpr std::string_view page_window = "main";
constexpr std::string_view backend_pages = "http://127.0.0.1:*";

template <class T>
T or_context_failure(std::expected<T, std::string> value) {
    if (!value) context_failure(fmt::format("the page capability is malformed: {}", value.error()));
    return std::move(*value);
}

struct NamedRule {
    std::string_view manifest_key;
    const PermissionRule& rule;
};

// "core:window:allow-x" is rule "allow-x" of "core:window"; a bare
// identifier is a rule of the program's own table.
NamedRule find_rule(const PermissionManifests& manifests, std::string_view permission) {
    size_t colon = permission.rfind(':');
    std::string_view manifest_key = colon == std::string_view::npos ? app_manifest_key : permission.substr(0, colon);
    std::string_view rule_key = colon == std::string_view::npos ? permission : permission.substr(colon + 1);
    auto manifest = manifests.find(manifest_key);
    if (manifest != manifests.end()) {
        auto rule = manifest->second.rules.find(rule_key);
        if (rule != manifest->second.rules.end()) return {manifest_key, rule->second};
    }
    context_failure(fmt::format("the page capability names the unknown permission {}", permission));
}

void add_grants(CommandGrants& map, std::string_view manifest_key, const std::vector<std::string>& commands,
                const std::vector<CommandGrant>& grants) {
    for (const std::string& command : commands) {
        auto& list = map[command_key(manifest_key, command)];
        list.insert(list.end(), grants.begin(), grants.end());
    }
}

}  // namespace

ResolvedCapability resolve_page_capability(const PermissionManifests& manifests) {
    LabelPattern window = or_context_failure(LabelPattern::parse(page_window));
    RemoteUrlPattern backend = or_context_failure(RemoteUrlPattern::parse(backend_pages));
    const std::vector<CommandGrant> grants = {
        {.windows = {window}, .webviews = {}, .origin = {.remote = std::nullopt}},  // the embedded pages
        {.windows = {window}, .webviews = {}, .origin = {.remote = backend}},
    };

    ResolvedCapability capability;
    for (std::string_view permission : page_permissions) {
        NamedRule found = find_rule(manifests, permission);
        add_grants(capability.allowed, found.manifest_key, found.rule.allow, grants);
        add_grants(capability.denied, found.manifest_key, found.rule.deny, grants);
    }
    return capability;
}

}  // namespace velmorant
