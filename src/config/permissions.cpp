/*
 * Decides whether a page may call a command. Label globs pick the windows and webviews a grant
 * covers, and address patterns pick remote pages. The embedded app origin is kept apart from every
 * remote one. grants() parses the caller's page address and refuses outright when any deny grant's
 * origin matches it. Otherwise it returns each allow grant whose labels and origin both match.
 * Patterns are validated when parsed, so matching only compares.
 */
#include "config/permissions.hpp"

#include "desktop/page_files.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace velmorant {
namespace {

// Greedy matching with backtracking to the last '*', which swallows one more character on each
// mismatch. Example: "m*n" against "moon": 'm' matches, '*' records resume 1, 'n' fails at 'o' and
// retries from 2, then 3, where 'n' matches.
bool glob_matches(std::string_view glob, std::string_view text) {
    size_t g = 0;
    size_t t = 0;
    size_t star = std::string_view::npos;  // the last "*" seen, to retry from
    size_t resume = 0;
    while (t < text.size()) {
        if (g < glob.size() && (glob[g] == '?' || glob[g] == text[t])) {
            ++g;
            ++t;
        } else if (g < glob.size() && glob[g] == '*') {
            star = g++;
            resume = t;
        } else if (star != std::string_view::npos) {
            g = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (g < glob.size() && glob[g] == '*') ++g;
    return g == glob.size();
}

bool any_matches(const std::vector<LabelPattern>& patterns, std::string_view label) {
    return std::ranges::any_of(patterns, [label](const LabelPattern& pattern) { return pattern.matches(label); });
}

// A page served from the embedded files on the app's own scheme.
bool is_embedded_page(const Url& page) {
    // Parsed once on first use and dereferenced unchecked, so app_url_base must parse.
    static const Url app_origin = *Url::parse(app_url_base);
    return page.scheme() == app_origin.scheme() && page.hostname() == app_origin.hostname() &&
           page.port_number() == app_origin.port_number();
}

bool origin_matches(const ExecutionOrigin& origin, const Url& page) {
    // A local grant matches only embedded pages, and a remote pattern never matches them, even one
    // naming the app's scheme and host.
    if (origin.is_local()) return is_embedded_page(page);
    return !is_embedded_page(page) && origin.remote->matches(page);
}

}  // namespace

// --- patterns ---

std::expected<LabelPattern, std::string> LabelPattern::parse(std::string_view text) {
    if (text.empty()) return std::unexpected("an empty label pattern");
    // Only '*' and '?' are wildcards; brackets, braces and backslashes are rejected rather than
    // taken literally.
    if (text.find_first_of("[]{}\\") != std::string_view::npos) {
        return std::unexpected(fmt::format("the label pattern \"{}\" uses more than * and ?", text));
    }
    LabelPattern pattern;
    pattern.glob_ = text;
    return pattern;
}

bool LabelPattern::matches(std::string_view label) const { return glob_matches(glob_, label); }

std::expected<RemoteUrlPattern, std::string> RemoteUrlPattern::parse(std::string_view text) {
    auto invalid = [text](std::string_view why) {
        return std::unexpected(fmt::format("the address pattern \"{}\" {}", text, why));
    };
    size_t separator = text.find("://");
    if (separator == std::string_view::npos) return invalid("names no scheme and host");
    std::string_view authority = text.substr(separator + 3);
    // ":*" is split off first so the rest can go through the URL parser; a '*' anywhere else fails
    // the character check below.
    bool any_port = authority.ends_with(":*");
    if (any_port) authority.remove_suffix(2);
    if (authority.empty() || authority.find_first_of("/?#@*") != std::string_view::npos) {
        return invalid("must be scheme://host, optionally with :port or :*");
    }

    // Reparsing through Url stores scheme, host and port in the same form that matches() later
    // compares against a parsed page address.
    auto url = Url::parse(fmt::format("{}://{}", text.substr(0, separator), authority));
    // An empty hostname is refused too, so a scheme without a host cannot become a pattern.
    if (!url || url->hostname().empty()) return invalid("does not parse");
    RemoteUrlPattern pattern;
    pattern.scheme_ = url->scheme();
    pattern.hostname_ = url->hostname();
    pattern.port_ = url->port_number();
    pattern.any_port_ = any_port;
    return pattern;
}

bool RemoteUrlPattern::matches(const Url& url) const {
    // Without ":*" the ports compare as optionals, so an absent pattern port matches only a page
    // whose port is absent too.
    return url.scheme() == scheme_ && url.hostname() == hostname_ && (any_port_ || url.port_number() == port_);
}

// --- authority ---

std::string command_key(std::string_view manifest_key, std::string_view command) {
    // Example: "core:window" with "close" gives "plugin:window|close". A key without "core:" keeps
    // its whole name, and the app's own table keeps the bare command.
    if (manifest_key == app_manifest_key) return std::string(command);
    std::string_view plugin = manifest_key.starts_with("core:") ? manifest_key.substr(5) : manifest_key;
    return fmt::format("plugin:{}|{}", plugin, command);
}

PermissionAuthority::PermissionAuthority(PermissionManifests manifests, ResolvedCapability capability)
    : manifests_(std::move(manifests)), capability_(std::move(capability)) {}

std::vector<const CommandGrant*> PermissionAuthority::grants(const std::string& command,
                                                             const CommandCaller& caller) const {
    // An unparsable address cannot match any origin, so the call is refused.
    std::optional<Url> page = Url::parse(caller.url);
    if (!page) return {};

    // A deny wins over every allow: one deny grant whose origin matches refuses the call. Labels
    // are not consulted for denies.
    if (auto denied = capability_.denied.find(command); denied != capability_.denied.end()) {
        auto matches = [&](const CommandGrant& grant) { return origin_matches(grant.origin, *page); };
        if (std::ranges::any_of(denied->second, matches)) return {};
    }

    auto allowed = capability_.allowed.find(command);
    if (allowed == capability_.allowed.end()) return {};
    std::vector<const CommandGrant*> found;
    for (const CommandGrant& grant : allowed->second) {
        // Either the window or the webview label may match, and the origin must match too; an
        // empty glob list matches nothing.
        bool from_window =
            any_matches(grant.windows, caller.window_label) || any_matches(grant.webviews, caller.webview_label);
        if (from_window && origin_matches(grant.origin, *page)) found.push_back(&grant);
    }
    return found;
}

bool PermissionAuthority::allows(const std::string& command, const CommandCaller& caller) const {
    return !grants(command, caller).empty();
}

}  // namespace velmorant
