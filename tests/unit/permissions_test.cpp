#include "config/permissions.hpp"
#include "config/app_context.hpp"
#include "runtime/app.hpp"
#include "sim/sim_platform.hpp"

#include <gtest/gtest.h>

namespace velmorant {
namespace {

// The capability test compares a sorted copy of this list with the resolved capability's keys, so
// a command added here must also be granted there, and the reverse. Plugin commands use the
// "plugin:<name>|<command>" form that command_key produces.
const std::vector<std::string> page_commands = {
    "ask_notifications",
    "clear_app_cache",
    "mail_app_state",
    "mail_menu_state",
    "make_mail_app_default",
    "notification_permission",
    "open_notification_settings",
    "print_mail",
    "sheet_shown",
    "plugin:window|start_dragging",
    "plugin:window|set_background_color",
    "plugin:window|internal_toggle_maximize",
};

class Admission : public ::testing::Test {
protected:
    // Members are initialised in declaration order, so context must come before authority, which
    // refers into context.authority and is valid only while the fixture lives.
    AppContext context = build_app_context();
    const CommandAuthority& authority = *context.authority;

    bool allows(const std::string& command, const std::string& window, const std::string& url) const {
        // The same label goes in as both window label and web view label of the caller.
        return authority.allows(command, CommandCaller{window, window, url});
    }
};

TEST_F(Admission, EveryPageCommandFromTheMainWindowsPages) {
    for (const std::string& command : page_commands) {
        for (const char* url : {"velmorant://localhost", "velmorant://localhost/index.html?error=x",
                                "http://127.0.0.1:5173", "http://127.0.0.1:5173/?view=mail&mail=4#top"}) {
            EXPECT_TRUE(allows(command, "main", url)) << command << " from " << url;
        }
    }
}

TEST_F(Admission, OnlyTheMainWindow) {
    // Window labels must match exactly: a different case, a trailing space, a longer label and the
    // empty label are all refused.
    for (const char* window : {"settings", "Main", "main ", "mainx", ""}) {
        for (const char* url : {"velmorant://localhost", "http://127.0.0.1:5173"}) {
            EXPECT_FALSE(allows("print_mail", window, url)) << window << " " << url;
        }
    }
    // The grants name windows only: a matching web view label does not help.
    EXPECT_FALSE(authority.allows("print_mail", CommandCaller{"other", "main", "velmorant://localhost"}));
}

TEST_F(Admission, RemotePagesOnlyOverHttpFrom127001) {
    struct Case {
        const char* url;
        bool admitted;
    } cases[] = {
        {"http://127.0.0.1", true},
        {"http://127.0.0.1:80", true},
        {"http://127.0.0.1:1", true},
        {"http://127.0.0.1:8080/mail?x=1#y", true},
        {"http://127.0.0.1:65535", true},
        {"https://127.0.0.1", false},
        {"https://127.0.0.1:8080", false},
        {"http://localhost:8080", false},
        {"http://LOCALHOST:8080", false},
        {"http://127.0.0.2:8080", false},
        {"http://[::1]:8080", false},
        {"http://127.0.0.1.example.com", false},
        {"http://example.com", false},
        {"ws://127.0.0.1:8080", false},
        {"file:///tmp/index.html", false},
        {"blob:http://127.0.0.1:8080/5f0c", false},
        {"velmorant://other", false},
        {"velmorant://localhost:8080", false},
        {"null", false},
        {"", false},
    };
    // print_mail stands in for every page command in this origin check.
    for (const Case& c : cases) EXPECT_EQ(allows("print_mail", "main", c.url), c.admitted) << c.url;
}

TEST_F(Admission, NothingBeyondTheTwelveCommands) {
    // The list mixes commands that the manifests know but the capability does not grant
    // (plugin:window|close, plugin:updater|check), bare names without the plugin prefix, and
    // changes of case, separator or trailing space. This shows that keys are compared exactly.
    for (const char* command : {"plugin:window|close", "plugin:updater|check", "plugin:webview|print", "close", "check",
                                "start_dragging", "does_not_exist", "Print_Mail", "PRINT_MAIL", "print-mail",
                                "plugin:window|Start_Dragging", "plugin:Window|start_dragging", "print_mail ", ""}) {
        EXPECT_FALSE(allows(command, "main", "velmorant://localhost")) << command;
        EXPECT_FALSE(allows(command, "main", "http://127.0.0.1:5173")) << command;
    }
}

// The bridge asks the context's authority before the window service runs.
TEST(AdmissionThroughTheBridge, RefusesBeforeTheWindowServiceRuns) {
    SimPlatform sim;
    auto app = AppBuilder().build(sim, build_app_context());
    ASSERT_TRUE(app);
    WindowBuilder builder;
    builder.spec.label = "main";
    builder.spec.url = "velmorant://localhost/index.html";
    ASSERT_TRUE(build_window(app->handle(), std::move(builder)));
    // Running until idle lets the window build finish, so sim.window("main") can find it.
    sim.run_until_idle();
    SimWindow& window = *sim.window("main");

    window.send(R"({"cmd":"plugin:window|start_dragging"})", "velmorant://localhost");
    window.send(R"({"cmd":"plugin:window|start_dragging"})", "http://localhost:5173");
    window.send(R"({"cmd":"plugin:window|close"})", "velmorant://localhost");
    sim.run_until_idle();

    // Each message gets exactly one answer, in the order it was sent.
    ASSERT_EQ(window.answers.size(), 3u);
    EXPECT_EQ(nlohmann::json::parse(window.answers[0]), nlohmann::json::parse(R"({"ok":true,"value":null})"));
    EXPECT_EQ(nlohmann::json::parse(window.answers[1])["error"],
              "Command plugin:window|start_dragging not allowed by ACL");
    EXPECT_EQ(nlohmann::json::parse(window.answers[2])["error"], "Command plugin:window|close not allowed by ACL");
    // drags counts how often the window service ran. A count of 1 shows that the two refused calls
    // never reached it.
    EXPECT_EQ(window.drags, 1);
}

// Each manifest holds an allow- rule and a deny- rule for every command. The rules therefore total
// twice the commands: the table's rule counts sum to 356, from 178 commands.
TEST(PermissionData, ManifestsHoldTwoRulesPerCommand) {
    struct Table {
        const char* key;
        size_t rules;
        // A manifest without a default set counts as 0, the same as an empty set.
        size_t default_set;  // none: 0
    } tables[] = {
        {"__app-acl__", 18, 0}, {"core", 0, 9},          {"core:app", 32, 8},      {"core:event", 8, 4},
        {"core:image", 10, 5},  {"core:menu", 44, 22},   {"core:path", 16, 8},     {"core:resources", 2, 1},
        {"core:tray", 24, 12},  {"core:webview", 36, 4}, {"core:window", 158, 28}, {"updater", 8, 4},
    };
    PermissionManifests manifests = permission_manifests();
    ASSERT_EQ(manifests.size(), 12u);

    size_t rules = 0;
    size_t commands = 0;
    for (const Table& table : tables) {
        ASSERT_TRUE(manifests.contains(table.key)) << table.key;
        const PermissionManifest& manifest = manifests.at(table.key);
        EXPECT_EQ(manifest.rules.size(), table.rules) << table.key;
        EXPECT_EQ(manifest.default_set ? manifest.default_set->permissions.size() : 0, table.default_set) << table.key;
        for (const auto& [identifier, rule] : manifest.rules) {
            EXPECT_EQ(identifier, rule.identifier);
            // The rule's identifier comes from its single command with '_' turned into '-'. For
            // example, a rule allowing "start_dragging" must be named "allow-start-dragging" and
            // name nothing in its deny list.
            bool allow = identifier.starts_with("allow-");
            const std::vector<std::string>& named = allow ? rule.allow : rule.deny;
            ASSERT_EQ(named.size(), 1u) << identifier;
            ASSERT_TRUE((allow ? rule.deny : rule.allow).empty()) << identifier;
            std::string kebab = named[0];
            std::ranges::replace(kebab, '_', '-');
            EXPECT_EQ(identifier, (allow ? "allow-" : "deny-") + kebab);
            // The deny rule of the same command is there too.
            EXPECT_TRUE(manifest.rules.contains((allow ? "deny-" : "allow-") + kebab)) << identifier;
            // Only allow rules are counted, so each command is counted once.
            commands += allow ? 1 : 0;
        }
        if (manifest.default_set) {
            for (const std::string& identifier : manifest.default_set->permissions) {
                // The entries in core's default set name sets from other tables, and core has no
                // rules of its own to look them up in.
                if (table.key == std::string_view("core")) continue;  // names other tables' sets
                EXPECT_TRUE(manifest.rules.contains(identifier)) << identifier;
            }
        }
        rules += manifest.rules.size();
    }
    EXPECT_EQ(rules, 356u);
    EXPECT_EQ(commands, 178u);
    // close and check do exist as rules. Their refusal in the Admission tests therefore comes from
    // the capability, not from a missing manifest entry.
    EXPECT_TRUE(manifests.at("core:window").rules.contains("allow-close"));
    EXPECT_TRUE(manifests.at("updater").rules.contains("allow-check"));
}

// Each granted key must carry two grants: a local-origin one first, then a non-local one. Both are
// limited to the window main and carry no web view restriction.
TEST(PermissionData, CapabilityGrantsEachPageCommandLocallyAndFromTheBackend) {
    ResolvedCapability capability = resolve_page_capability(permission_manifests());
    std::vector<std::string> keys;
    for (const auto& [key, grants] : capability.allowed) {
        keys.push_back(key);
        ASSERT_EQ(grants.size(), 2u) << key;
        EXPECT_TRUE(grants[0].origin.is_local()) << key;
        EXPECT_FALSE(grants[1].origin.is_local()) << key;
        for (const CommandGrant& grant : grants) {
            ASSERT_EQ(grant.windows.size(), 1u);
            EXPECT_TRUE(grant.windows[0].matches("main"));
            EXPECT_TRUE(grant.webviews.empty());
        }
    }
    std::vector<std::string> expected = page_commands;
    std::ranges::sort(expected);
    // keys is compared with a sorted copy, so the capability must yield its keys in sorted order.
    EXPECT_EQ(keys, expected);
    EXPECT_TRUE(capability.denied.empty());
}

TEST(PermissionData, CommandKeys) {
    // __app-acl__ commands keep their bare names. A "core:" table drops "core:" to give
    // "plugin:window|", and any other table's key becomes the plugin name.
    EXPECT_EQ(command_key("__app-acl__", "print_mail"), "print_mail");
    EXPECT_EQ(command_key("core:window", "start_dragging"), "plugin:window|start_dragging");
    EXPECT_EQ(command_key("updater", "check"), "plugin:updater|check");
}

// '*' matches any run of characters, including an empty one, and '?' matches exactly one. Matching
// covers the whole label and is case-sensitive: "m*" takes "m", but "?ain" refuses "ain".
TEST(LabelPattern, Globs) {
    struct Case {
        const char* pattern;
        const char* label;
        bool matches;
    } cases[] = {
        {"main", "main", true},    {"main", "mai", false}, {"main", "mainx", false}, {"main", "MAIN", false},
        {"m*", "m", true},         {"m*", "main", true},   {"*n", "main", true},     {"*a*a", "banana", true},
        {"?ain", "main", true},    {"?ain", "ain", false}, {"*", "", true},          {"a*b*c", "abxbxc", true},
        {"a*b*c", "abxbx", false},
    };
    for (const Case& c : cases) {
        auto pattern = LabelPattern::parse(c.pattern);
        ASSERT_TRUE(pattern) << c.pattern;
        EXPECT_EQ(pattern->matches(c.label), c.matches) << c.pattern << " ~ " << c.label;
    }
    // An empty pattern, bracket classes, brace alternation and backslash escapes are all rejected
    // when parsed.
    for (const char* bad : {"", "[ab]", "{a,b}", "a\\*"}) EXPECT_FALSE(LabelPattern::parse(bad)) << bad;
}

// A pattern without a port matches only the scheme's default port: https matches an explicit :443,
// and an http pattern with :8080 refuses a URL with no port. A port of "*" takes any port, and
// scheme and host are compared without regard to case.
TEST(RemoteUrlPattern, SchemeHostAndPort) {
    struct Case {
        const char* pattern;
        const char* url;
        bool matches;
    } cases[] = {
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/x", true},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8081/", false},
        {"http://127.0.0.1:8080", "http://127.0.0.1/", false},
        {"https://example.com", "https://example.com:443/a?b#c", true},
        {"https://example.com", "https://example.com:8443/", false},
        {"HTTPS://Example.COM:*", "https://example.com:8443/", true},
        {"http://[::1]:*", "http://[::1]:3000/", true},
    };
    for (const Case& c : cases) {
        auto pattern = RemoteUrlPattern::parse(c.pattern);
        ASSERT_TRUE(pattern) << c.pattern;
        // Url::parse is dereferenced unchecked, so every URL in the table must parse.
        EXPECT_EQ(pattern->matches(*Url::parse(c.url)), c.matches) << c.pattern << " ~ " << c.url;
    }
    // Rejected: a missing scheme, an empty host, a wildcard port followed by a path, a query, a
    // wildcard host, user info and a non-numeric port.
    for (const char* bad : {"127.0.0.1:*", "http://", "http://127.0.0.1:*/path", "http://127.0.0.1?q",
                            "http://*.example.com", "http://user@127.0.0.1", "http://127.0.0.1:x"}) {
        EXPECT_FALSE(RemoteUrlPattern::parse(bad)) << bad;
    }
}

}  // namespace
}  // namespace velmorant
