#pragma once

#include "base/url.hpp"
#include "runtime/command_bridge.hpp"

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmorant {

// One permission of a component's table: the commands it allows or denies.
struct PermissionRule {
    std::string identifier;
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

// The permissions a component grants by default (none of ours refers to it).
struct DefaultPermissions {
    std::string identifier = "default";
    std::string description;
    std::vector<std::string> permissions;
};

struct PermissionManifest {
    std::optional<DefaultPermissions> default_set;
    std::map<std::string, PermissionRule, std::less<>> rules;  // by identifier
};

// Every component's table, by component key ("core:window", "__app-acl__").
using PermissionManifests = std::map<std::string, PermissionManifest, std::less<>>;

// The key of the program's own table.
inline constexpr std::string_view app_manifest_key = "__app-acl__";

// The permission tables of the runtime's components and of the program.
PermissionManifests permission_manifests();

// A label glob: "*" matches any run of characters, "?" any one character.
class LabelPattern {
public:
    static std::expected<LabelPattern, std::string> parse(std::string_view text);
    bool matches(std::string_view label) const;

private:
    std::string glob_;
};

// A remote address pattern "scheme://host[:port|:*]". It accepts addresses
// with that scheme and host, that port (":*" any; none the default one),
// and any path, query and fragment.
class RemoteUrlPattern {
public:
    static std::expected<RemoteUrlPattern, std::string> parse(std::string_view text);
    bool matches(const Url& url) const;

private:
    std::string scheme_;
    std::string hostname_;
    std::optional<uint16_t> port_;  // none: the scheme's default port
    bool any_port_ = false;
};

// Where a granted request may come from: the embedded pages (no pattern) or
// a remote page whose address the pattern matches.
struct ExecutionOrigin {
    std::optional<RemoteUrlPattern> remote;
    bool is_local() const { return !remote; }
};

struct CommandGrant {
    std::vector<LabelPattern> windows;
    std::vector<LabelPattern> webviews;
    ExecutionOrigin origin;
};

using CommandGrants = std::map<std::string, std::vector<CommandGrant>, std::less<>>;  // by command key

// Which command keys a page may call, and from where. The program's own
// commands pass the same test as the components': a key without a grant is
// refused, whoever would handle it.
struct ResolvedCapability {
    CommandGrants allowed;
    CommandGrants denied;
};

// The capability of the main window's pages, resolved against `manifests`.
// A permission that no manifest holds, or a pattern that does not parse, is
// a context failure.
ResolvedCapability resolve_page_capability(const PermissionManifests& manifests);

// The command key a rule's command gets: the program's commands keep their
// names; a component's are "plugin:<name>|<command>".
std::string command_key(std::string_view manifest_key, std::string_view command);

// Decides every command request by the resolved capability. Immutable, so
// any thread may ask.
class PermissionAuthority final : public CommandAuthority {
public:
    PermissionAuthority(PermissionManifests manifests, ResolvedCapability capability);

    // Any thread. The grants that admit the request; empty when refused.
    std::vector<const CommandGrant*> grants(const std::string& command, const CommandCaller& caller) const;
    bool allows(const std::string& command, const CommandCaller& caller) const override;

    const PermissionManifests& manifests() const { return manifests_; }
    const ResolvedCapability& capability() const { return capability_; }

private:
    PermissionManifests manifests_;
    ResolvedCapability capability_;
};

}  // namespace velmorant
