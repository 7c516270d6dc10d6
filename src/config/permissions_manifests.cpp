/*
 * Builds the permission tables that capability names are resolved against, one PermissionManifest
 * per key in a PermissionManifests map. Each listed command yields two rules, "allow-x" and
 * "deny-x", each naming the command in its allow list or its deny list. A component table also
 * gets a default set made of the allow rules of its leading commands. The program's table has
 * rules but no default set, and "core" has a default set but no rules. resolve_page_capability
 * splits a name such as "core:window:allow-start-dragging" at its last colon and looks the rule up
 * here, so each identifier it names must be exactly what rule_identifier produces.
 */
#include "config/permissions.hpp"

#include <algorithm>
#include <span>

namespace velmorant {
namespace {

using Names = std::span<const std::string_view>;

// The commands of each table; those of a default set come first.

constexpr std::string_view app_commands[] = {"ask_notifications",
                                             "clear_app_cache",
                                             "mail_app_state",
                                             "mail_menu_state",
                                             "make_mail_app_default",
                                             "notification_permission",
                                             "open_notification_settings",
                                             "print_mail",
                                             "sheet_shown"};

// The default sets that "core"'s own default set lists, copied as given. Each one is a table key
// followed by ":default", and every key part matches a table emplaced in permission_manifests.
// "updater" has a default set too, but it is not among these nine.
constexpr std::string_view core_default_sets[] = {"core:path:default",      "core:event:default", "core:window:default",
                                                  "core:webview:default",   "core:app:default",   "core:image:default",
                                                  "core:resources:default", "core:menu:default",  "core:tray:default"};

// The commands of "core:app"'s default set. app_others go into the same table with both of their
// rules but stay out of its default set, so a capability has to name them directly, as in
// "core:app:allow-set-theme".
constexpr std::string_view app_defaults[] = {"version",
                                             "name",
                                             "identifier",
                                             "runtime_version",
                                             "default_window_icon",
                                             "bundle_type",
                                             "theme",
                                             "data_store_identifiers"};
constexpr std::string_view app_others[] = {
    "show", "hide", "exit", "restart", "set_theme", "set_dock_visibility", "set_badge_label", "remove_data_store"};

// With no `others`, component_table's second argument defaults to empty, so each event command
// gets both rules and an allow entry in the default set.
constexpr std::string_view event_defaults[] = {"listen", "unlisten", "emit", "emit_to"};

constexpr std::string_view image_defaults[] = {"new", "from_bytes", "from_path", "rgba", "size"};

// "new" also appears in the image and tray tables. Rules are looked up per table, so
// "core:menu:allow-new" and "core:image:allow-new" are separate rules, each allowing its own
// table's "new".
constexpr std::string_view menu_defaults[] = {"new",
                                              "append",
                                              "prepend",
                                              "insert",
                                              "remove",
                                              "remove_at",
                                              "items",
                                              "get",
                                              "popup",
                                              "create_default",
                                              "set_as_app_menu",
                                              "set_as_window_menu",
                                              "text",
                                              "set_text",
                                              "is_enabled",
                                              "set_enabled",
                                              "set_accelerator",
                                              "set_as_windows_menu",
                                              "set_as_help_menu",
                                              "is_checked",
                                              "set_checked",
                                              "set_icon"};

constexpr std::string_view path_defaults[] = {"resolve_directory", "resolve", "normalize", "join",
                                              "dirname",           "extname", "basename",  "is_absolute"};

// A single command: its table holds two rules and a default set with the one entry "allow-close".
constexpr std::string_view resources_defaults[] = {"close"};

// "set_icon" also appears in the menu and window tables; the rules that share this identifier stay
// apart because each lives under its own key.
constexpr std::string_view tray_defaults[] = {"new",
                                              "get_by_id",
                                              "remove_by_id",
                                              "set_icon",
                                              "set_icon_as_template",
                                              "set_menu",
                                              "set_tooltip",
                                              "set_title",
                                              "set_visible",
                                              "set_show_menu_on_left_click",
                                              "set_temp_dir_path",
                                              "set_status"};

constexpr std::string_view webview_defaults[] = {"get_all_webviews", "webview_position", "webview_size",
                                                 "internal_toggle_devtools"};
constexpr std::string_view webview_others[] = {"create_webview",
                                               "create_webview_window",
                                               "webview_close",
                                               "set_webview_size",
                                               "set_webview_position",
                                               "set_webview_focus",
                                               "set_webview_zoom",
                                               "webview_hide",
                                               "webview_show",
                                               "print",
                                               "reparent",
                                               "clear_all_browsing_data",
                                               "set_webview_background_color",
                                               "set_webview_auto_resize"};

// The last entry, internal_toggle_maximize, is named by the page capability as
// "core:window:allow-internal-toggle-maximize". It is found there through the rules, and it is
// also part of "core:window"'s default set.
constexpr std::string_view window_defaults[] = {"get_all_windows",
                                                "scale_factor",
                                                "inner_position",
                                                "outer_position",
                                                "inner_size",
                                                "outer_size",
                                                "is_fullscreen",
                                                "is_minimized",
                                                "is_maximized",
                                                "is_focused",
                                                "is_decorated",
                                                "is_resizable",
                                                "is_maximizable",
                                                "is_minimizable",
                                                "is_closable",
                                                "is_visible",
                                                "is_enabled",
                                                "title",
                                                "url",
                                                "theme",
                                                "background_color",
                                                "current_monitor",
                                                "primary_monitor",
                                                "monitor_from_point",
                                                "available_monitors",
                                                "cursor_position",
                                                "is_always_on_top",
                                                "internal_toggle_maximize"};
// The page capability takes two of its window rules from this list, outside the default set:
// "start_dragging" and "set_background_color", as "allow-start-dragging" and
// "allow-set-background-color".
constexpr std::string_view window_others[] = {"create",
                                              "center",
                                              "request_user_attention",
                                              "set_enabled",
                                              "set_resizable",
                                              "set_maximizable",
                                              "set_minimizable",
                                              "set_closable",
                                              "set_title",
                                              "maximize",
                                              "unmaximize",
                                              "toggle_maximize",
                                              "minimize",
                                              "unminimize",
                                              "show",
                                              "hide",
                                              "close",
                                              "destroy",
                                              "focus",
                                              "set_focusable",
                                              "set_decorations",
                                              "set_shadow",
                                              "set_effects",
                                              "set_always_on_top",
                                              "set_always_on_bottom",
                                              "set_content_protected",
                                              "set_size",
                                              "set_min_size",
                                              "set_max_size",
                                              "set_size_constraints",
                                              "set_position",
                                              "set_fullscreen",
                                              "set_simple_fullscreen",
                                              "set_skip_taskbar",
                                              "set_cursor_grab",
                                              "set_cursor_visible",
                                              "set_cursor_icon",
                                              "set_cursor_position",
                                              "set_ignore_cursor_events",
                                              "start_dragging",
                                              "start_resize_dragging",
                                              "set_progress_bar",
                                              "set_badge_count",
                                              "set_badge_label",
                                              "set_overlay_icon",
                                              "set_icon",
                                              "set_title_bar_style",
                                              "set_theme",
                                              "set_background_color",
                                              "set_visible_on_all_workspaces",
                                              "navigate"};

// The key of this table has no "core:" prefix, so its rules are named like "updater:allow-check",
// which splits at the colon into "updater" and "allow-check".
constexpr std::string_view updater_defaults[] = {"check", "download", "install", "download_and_install"};

// "allow-" or "deny-" and the command in kebab case.
std::string rule_identifier(std::string_view verb, std::string_view command) {
    std::string identifier = std::string(verb) + "-" + std::string(command);
    // The replacement runs over the whole joined string, so "deny" with "set_always_on_top" gives
    // "deny-set-always-on-top"; the verbs used here have no underscores, so only the command part
    // changes.
    std::ranges::replace(identifier, '_', '-');
    return identifier;
}

// Adds two entries to `manifest.rules` for each command, keyed by their identifiers.
void add_rules(PermissionManifest& manifest, Names commands) {
    for (std::string_view command : commands) {
        std::string allow = rule_identifier("allow", command);
        std::string deny = rule_identifier("deny", command);
        // emplace leaves an existing entry alone, so if an identifier were produced twice, the
        // first rule would stay. The allow list keeps the command in snake_case, which is the form
        // add_grants passes to command_key when it files a grant.
        manifest.rules.emplace(allow, PermissionRule{allow, {std::string(command)}, {}});
        // The deny rule has an empty allow list and the command in its deny list, so
        // resolve_page_capability would add it to `denied` rather than to `allowed`.
        manifest.rules.emplace(deny, PermissionRule{deny, {}, {std::string(command)}});
    }
}

// A component's table: an allow and a deny rule for each command; the
// default set holds the allow rules of `in_default_set`.
PermissionManifest component_table(Names in_default_set, Names others = {}) {
    PermissionManifest manifest;
    // emplace on the optional creates an empty default set, so every component table has one, even
    // when `in_default_set` is empty.
    manifest.default_set.emplace();
    for (std::string_view command : in_default_set) {
        // The default set holds rule identifiers, not commands: "get_all_windows" becomes
        // "allow-get-all-windows".
        manifest.default_set->permissions.push_back(rule_identifier("allow", command));
    }
    // The default commands' rules are added before those of `others`, so on a clash of identifiers
    // the default command's rule is the one kept.
    add_rules(manifest, in_default_set);
    add_rules(manifest, others);
    return manifest;
}

// The program's own table: no default set, nothing granted by itself.
PermissionManifest app_table(Names commands) {
    PermissionManifest manifest;
    // The identifiers here are bare, as in "allow-print-mail"; find_rule maps a name with no colon
    // to app_manifest_key, so the page capability names them without a prefix.
    add_rules(manifest, commands);
    return manifest;
}

// The runtime's umbrella table: no commands, a default set naming every
// component's default set.
PermissionManifest core_table(Names component_default_sets) {
    PermissionManifest manifest;
    manifest.default_set.emplace();
    // The names are copied verbatim, and no rules are added, so a rule lookup under "core" itself
    // finds nothing.
    manifest.default_set->permissions.assign(component_default_sets.begin(), component_default_sets.end());
    return manifest;
}

}  // namespace

// Returns a new map on each call, with twelve distinct keys: the program's table, "core", nine
// components and "updater".
PermissionManifests permission_manifests() {
    PermissionManifests manifests;
    manifests.emplace(app_manifest_key, app_table(app_commands));
    manifests.emplace("core", core_table(core_default_sets));
    // A key may itself contain colons, as "core:app" does, because find_rule splits a permission
    // name only at its last colon.
    manifests.emplace("core:app", component_table(app_defaults, app_others));
    manifests.emplace("core:event", component_table(event_defaults));
    manifests.emplace("core:image", component_table(image_defaults));
    manifests.emplace("core:menu", component_table(menu_defaults));
    manifests.emplace("core:path", component_table(path_defaults));
    manifests.emplace("core:resources", component_table(resources_defaults));
    manifests.emplace("core:tray", component_table(tray_defaults));
    manifests.emplace("core:webview", component_table(webview_defaults, webview_others));
    // The window table combines both lists: 28 commands in the default set and 51 others, each
    // with an allow rule and a deny rule.
    manifests.emplace("core:window", component_table(window_defaults, window_others));
    manifests.emplace("updater", component_table(updater_defaults));
    return manifests;
}

}  // namespace velmorant
