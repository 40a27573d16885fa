/*
 * Tests ostrel::permission_catalogue, a statically stored map from manifest keys to plugin
 * manifests. Each manifest holds byte-ordered maps of permission entries and groups, plus a
 * default group. The tests check entry and group counts, strict byte order and identifier keys,
 * exact case-sensitive lookups, and default-set contents. They also check the allow/deny naming
 * rule, which optional fields are present, and the scope objects. Last, the whole catalogue is
 * compared with a hand-written JSON fixture. The manifest and entry helpers throw on a missing
 * key, and texts, keys and objects copy catalogue views into vectors that gtest can compare and
 * print.
 */
#include "catalogue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using nlohmann::json;
using veneer::Names;
using veneer::PermissionEntry;
using veneer::PermissionGroup;
using veneer::PluginManifest;
using veneer::ScopeObject;
using Texts = std::vector<std::string>;

const PluginManifest& manifest(std::string_view key) {
    const PluginManifest* found = ostrel::permission_catalogue().find(key);
    // Throwing instead of returning null makes gtest report the missing key as an uncaught
    // exception that fails the test, so no null pointer is dereferenced.
    if (found == nullptr) {
        throw std::out_of_range("no manifest " + std::string(key));
    }
    return *found;
}

const PermissionEntry& entry(std::string_view manifest_key, std::string_view identifier) {
    const PermissionEntry* found = manifest(manifest_key).entries.find(identifier);
    if (found == nullptr) {
        throw std::out_of_range("no entry " + std::string(identifier));
    }
    return *found;
}

// Copies each name into a std::string in the list's own order, so EXPECT_EQ can compare it with a
// Texts literal and print both on failure.
Texts texts(Names names) {
    return {names.begin(), names.end()};
}

template <class Map>
Texts keys(const Map& map) {
    Texts all;
    for (const auto& item : map) {
        all.emplace_back(item.key);
    }
    return all;
}

// An absent scope becomes an empty vector, so callers can loop without a check; this hides the
// difference between absent and empty, which other tests check on allow_scope directly.
std::vector<ScopeObject> objects(const std::optional<std::span<const ScopeObject>>& scope) {
    return scope ? std::vector<ScopeObject>(scope->begin(), scope->end())
                 : std::vector<ScopeObject>{};
}

// Turns a command name into the form used inside identifiers: set_visible_on_all_workspaces
// becomes set-visible-on-all-workspaces.
std::string hyphenated(std::string_view command) {
    std::string text(command);
    std::replace(text.begin(), text.end(), '_', '-');
    return text;
}

// ---- The catalogue as a whole ------------------------------------------------------------------

struct ManifestCounts {
    std::string_view key;
    std::size_t entries;
    std::size_t groups;
};

// Rows are in the order the catalogue must hold them, and only fs has groups. core has no entries
// of its own because its default set names the other core manifests' default sets.
constexpr ManifestCounts manifest_counts[] = {
    {"core", 0, 0},
    {"core:app", 30, 0},
    {"core:event", 8, 0},
    {"core:image", 10, 0},
    {"core:menu", 44, 0},
    {"core:path", 16, 0},
    {"core:resources", 2, 0},
    {"core:tray", 24, 0},
    {"core:webview", 36, 0},
    {"core:window", 156, 0},
    {"dialog", 10, 0},
    {"fs", 140, 151},
    {"log", 2, 0},
    {"opener", 7, 0},
};

TEST(PermissionCatalogue, HoldsFourteenManifestsInKeyOrderWithTheirCounts) {
    const veneer::PermissionCatalogue catalogue = ostrel::permission_catalogue();
    // The row count must match before indexing, so a missing or extra manifest fails here rather
    // than reading past manifest_counts.
    ASSERT_EQ(catalogue.size(), std::size(manifest_counts));
    for (std::size_t i = 0; i < catalogue.size(); ++i) {
        SCOPED_TRACE(std::string(manifest_counts[i].key));
        EXPECT_EQ(catalogue[i].key, manifest_counts[i].key);
        EXPECT_EQ(catalogue[i].value.entries.size(), manifest_counts[i].entries);
        EXPECT_EQ(catalogue[i].value.groups.size(), manifest_counts[i].groups);
    }
}

TEST(PermissionCatalogue, EveryCallViewsTheSameStaticStorage) {
    // Comparing the addresses of element 0 from two calls compares storage, not contents; equal
    // addresses mean both calls view the same elements.
    EXPECT_EQ(&ostrel::permission_catalogue()[0], &ostrel::permission_catalogue()[0]);
    EXPECT_EQ(ostrel::permission_catalogue().find("fs"), ostrel::permission_catalogue().find("fs"));
}

template <class Map>
void expect_strict_byte_order(const Map& map) {
    // Requiring each key to compare strictly below the next rules out both disorder and duplicates
    // in one pass.
    for (std::size_t i = 1; i < map.size(); ++i) {
        EXPECT_LT(map[i - 1].key.compare(map[i].key), 0) << map[i - 1].key << " / " << map[i].key;
    }
}

TEST(PermissionCatalogue, EveryMapIsInStrictByteOrderAndKeyedByIdentifier) {
    const auto catalogue = ostrel::permission_catalogue();
    expect_strict_byte_order(catalogue);
    for (const auto& [key, plugin] : catalogue) {
        SCOPED_TRACE(std::string(key));
        expect_strict_byte_order(plugin.entries);
        expect_strict_byte_order(plugin.groups);
        // Each key must equal the identifier inside its value, so a lookup by key never returns a
        // value that names something else.
        for (const auto& [identifier, value] : plugin.entries) {
            EXPECT_EQ(identifier, value.identifier);
        }
        for (const auto& [identifier, value] : plugin.groups) {
            EXPECT_EQ(identifier, value.identifier);
        }
    }
}

// Names two keys that must sit next to each other in one map: the catalogue itself, a manifest's
// entries, or its groups when groups is true.
struct NeighbourCase {
    std::string_view manifest;  // empty: the catalogue itself
    bool groups;
    std::string_view earlier;
    std::string_view later;
};

// Each pair is two consecutive keys: "-" and ":" sort before letters, a prefix before its
// extensions.
constexpr NeighbourCase neighbour_cases[] = {
    {"", false, "core", "core:app"},
    {"core:menu", false, "allow-remove", "allow-remove-at"},
    {"core:menu", false, "allow-set-as-app-menu", "allow-set-as-help-menu-for-nsapp"},
    {"core:menu", false, "allow-set-as-help-menu-for-nsapp", "allow-set-as-window-menu"},
    {"core:menu", false, "allow-set-as-window-menu", "allow-set-as-windows-menu-for-nsapp"},
    {"core:menu", false, "allow-text", "deny-append"},
    {"core:app", false, "allow-set-app-theme", "allow-set-dock-visibility"},
    {"core:app", false, "allow-supports-multiple-windows", "allow-veneer-version"},
    {"core:app", false, "allow-veneer-version", "allow-version"},
    {"core:app", false, "deny-supports-multiple-windows", "deny-veneer-version"},
    {"core:app", false, "deny-veneer-version", "deny-version"},
    {"fs", false, "scope-temp", "scope-temp-index"},
    {"fs", false, "scope-temp-recursive", "scope-template"},
    {"fs", true, "allow-app-write-recursive", "allow-appcache-meta"},
};

template <class Map>
std::ptrdiff_t position(const Map& map, std::string_view key) {
    const auto found =
        std::find_if(map.begin(), map.end(), [key](const auto& item) { return item.key == key; });
    return found == map.end() ? -1 : found - map.begin();
}

// In byte order, "allow-veneer-version" precedes "allow-version" because 'e' < 'r' at the seventh
// character. "scope-temp-recursive" precedes "scope-template" because '-' < 'l'.
// "allow-app-write-recursive" precedes "allow-appcache-meta" because '-' < 'c'.
TEST(PermissionCatalogue, KeysCompareByteByByte) {
    for (const NeighbourCase& c : neighbour_cases) {
        SCOPED_TRACE(std::string(c.earlier) + " < " + std::string(c.later));
        std::ptrdiff_t earlier = 0;
        std::ptrdiff_t later = 0;
        if (c.manifest.empty()) {
            earlier = position(ostrel::permission_catalogue(), c.earlier);
            later = position(ostrel::permission_catalogue(), c.later);
        } else if (c.groups) {
            earlier = position(manifest(c.manifest).groups, c.earlier);
            later = position(manifest(c.manifest).groups, c.later);
        } else {
            earlier = position(manifest(c.manifest).entries, c.earlier);
            later = position(manifest(c.manifest).entries, c.later);
        }
        // ASSERT stops on a missing earlier key; a missing later key shows up as -1, which can
        // never equal earlier + 1.
        ASSERT_GE(earlier, 0);
        EXPECT_EQ(later, earlier + 1);
    }
}

struct Boundary {
    std::string_view manifest;
    bool groups;
    std::string_view first;
    std::string_view last;
};

// Pins both ends of the largest maps. fs's last entry is write-files because 'w' follows the 'd'
// of deny- and the 's' of scope-.
constexpr Boundary boundaries[] = {
    {"core:tray", false, "allow-get-by-id", "deny-set-visible"},
    {"core:webview", false, "allow-clear-all-browsing-data", "deny-webview-size"},
    {"core:window", false, "allow-activity-name", "deny-unminimize"},
    {"fs", false, "allow-copy-file", "write-files"},
    {"fs", true, "allow-app-meta", "deny-default"},
};

TEST(PermissionCatalogue, FirstAndLastIdentifiersInMapOrder) {
    for (const Boundary& b : boundaries) {
        SCOPED_TRACE(std::string(b.manifest));
        const Texts order =
            b.groups ? keys(manifest(b.manifest).groups) : keys(manifest(b.manifest).entries);
        // An empty map would make front() and back() undefined, so it fails here first.
        ASSERT_FALSE(order.empty());
        EXPECT_EQ(order.front(), b.first);
        EXPECT_EQ(order.back(), b.last);
    }
}

struct AbsentKey {
    std::string_view manifest;  // empty: look the key up in the catalogue itself
    std::string_view key;
};

// Near misses of real keys: changed case, underscores in place of hyphens, a missing or extra
// character, a trailing space, a bare prefix, an unqualified app, and an fs key written as if
// nested.
constexpr AbsentKey absent_keys[] = {
    {"", "Core:app"},
    {"", "core:App"},
    {"", "CORE:APP"},
    {"", "app"},
    {"", "core:"},
    {"", "core:app "},
    {"", "fs:default"},
    {"core", "allow-version"},
    {"core:app", "Allow-version"},
    {"core:app", "allow_version"},
    {"core:app", "allow-versio"},
    {"core:app", "allow-version-"},
    {"core:tray", "allow-set-show-menu-on-left_click"},
    {"fs", "allow-write_file"},
    {"fs", "read_text_file_lines_next"},
};

TEST(PermissionCatalogue, LookUpsAreExactAndCaseSensitive) {
    for (const AbsentKey& c : absent_keys) {
        SCOPED_TRACE(std::string(c.manifest) + " / " + std::string(c.key));
        if (c.manifest.empty()) {
            EXPECT_EQ(ostrel::permission_catalogue().find(c.key), nullptr);
        } else {
            EXPECT_EQ(manifest(c.manifest).entries.find(c.key), nullptr);
            EXPECT_EQ(manifest(c.manifest).groups.find(c.key), nullptr);
        }
    }
    // No manifest stores its default set under "default" in entries or groups; the set lives only
    // in default_group.
    for (const auto& [key, plugin] : ostrel::permission_catalogue()) {
        SCOPED_TRACE(std::string(key));
        EXPECT_EQ(plugin.entries.find("default"), nullptr);
        EXPECT_EQ(plugin.groups.find("default"), nullptr);
    }
}

// The same identifier in two manifests names two distinct entries, and no fs group shares an
// identifier with an fs entry.
TEST(PermissionCatalogue, IdentifiersAreUniqueOnlyWithinAManifest) {
    const PermissionEntry& image_new = entry("core:image", "allow-new");
    const PermissionEntry& menu_new = entry("core:menu", "allow-new");
    EXPECT_NE(&image_new, &menu_new);
    EXPECT_EQ(texts(image_new.allowed_commands), Texts{"new"});
    EXPECT_EQ(texts(menu_new.allowed_commands), Texts{"new"});
    for (const auto& [identifier, group] : manifest("fs").groups) {
        EXPECT_EQ(manifest("fs").entries.find(identifier), nullptr) << identifier;
    }
}

// ---- Default sets ------------------------------------------------------------------------------

const std::map<std::string, Texts> stored_default_sets = {
    {"core",
     {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
      "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
      "core:tray:default"}},
    {"core:app",
     {"allow-version", "allow-name", "allow-veneer-version", "allow-identifier",
      "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
      "allow-supports-multiple-windows"}},
    {"core:event", {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
    {"core:image",
     {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
    {"core:menu",
     {"allow-new",
      "allow-append",
      "allow-prepend",
      "allow-insert",
      "allow-remove",
      "allow-remove-at",
      "allow-items",
      "allow-get",
      "allow-popup",
      "allow-create-default",
      "allow-set-as-app-menu",
      "allow-set-as-window-menu",
      "allow-text",
      "allow-set-text",
      "allow-is-enabled",
      "allow-set-enabled",
      "allow-set-accelerator",
      "allow-set-as-windows-menu-for-nsapp",
      "allow-set-as-help-menu-for-nsapp",
      "allow-is-checked",
      "allow-set-checked",
      "allow-set-icon"}},
    {"core:path",
     {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname",
      "allow-extname", "allow-basename", "allow-is-absolute"}},
    {"core:resources", {"allow-close"}},
    {"core:tray",
     {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
      "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
      "allow-set-icon-as-template", "allow-set-icon-with-as-template",
      "allow-set-show-menu-on-left-click"}},
    {"core:webview",
     {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
      "allow-internal-toggle-devtools"}},
    {"core:window", {"allow-get-all-windows",    "allow-scale-factor",
                     "allow-inner-position",     "allow-outer-position",
                     "allow-inner-size",         "allow-outer-size",
                     "allow-is-fullscreen",      "allow-is-minimized",
                     "allow-is-maximized",       "allow-is-focused",
                     "allow-is-decorated",       "allow-is-resizable",
                     "allow-is-maximizable",     "allow-is-minimizable",
                     "allow-is-closable",        "allow-is-visible",
                     "allow-is-enabled",         "allow-title",
                     "allow-current-monitor",    "allow-primary-monitor",
                     "allow-monitor-from-point", "allow-available-monitors",
                     "allow-cursor-position",    "allow-theme",
                     "allow-is-always-on-top",   "allow-activity-name",
                     "allow-scene-identifier",   "allow-internal-toggle-maximize"}},
    {"dialog", {"allow-message", "allow-save", "allow-open"}},
    {"fs", {"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"}},
    {"log", {"allow-log"}},
    {"opener", {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}},
};

// Members keep their declared order, not byte order; core:app, for example, lists allow-version
// before allow-name. The fixture table has one row per manifest, which is checked against the
// catalogue size first.
TEST(DefaultSets, KeepTheirStoredOrder) {
    ASSERT_EQ(stored_default_sets.size(), ostrel::permission_catalogue().size());
    for (const auto& [key, members] : stored_default_sets) {
        SCOPED_TRACE(key);
        const auto& group = manifest(key).default_group;
        ASSERT_TRUE(group.has_value());
        EXPECT_EQ(group->identifier, "default");
        // Default groups carry an empty description string, not an absent one.
        EXPECT_EQ(group->description, "");
        EXPECT_EQ(texts(group->members), members);
    }
}

// core's members are qualified references such as core:path:default, so the suffix is stripped and
// the rest is looked up as a manifest key. Every other manifest names its own entries or groups
// directly.
TEST(DefaultSets, NameMembersOfTheirOwnManifestOrQualifiedDefaultSets) {
    for (const auto& [key, plugin] : ostrel::permission_catalogue()) {
        SCOPED_TRACE(std::string(key));
        for (std::string_view member : plugin.default_group->members) {
            if (key == "core") {
                ASSERT_TRUE(member.ends_with(":default")) << member;
                // remove_suffix shortens only the local view: core:path:default becomes core:path.
                member.remove_suffix(std::string_view(":default").size());
                EXPECT_NE(ostrel::permission_catalogue().find(member), nullptr) << member;
            } else {
                EXPECT_TRUE(plugin.entries.find(member) || plugin.groups.find(member)) << member;
            }
        }
    }
}

// These six window commands have entries but are left out of the window default set, so only a
// grant that names them directly can allow them.
TEST(DefaultSets, WindowDefaultLeavesTheStartPagesCommandsToDirectGrants) {
    const Texts& members = stored_default_sets.at("core:window");
    for (const char* outside : {"allow-show", "allow-set-focus", "allow-start-dragging",
                                "allow-toggle-maximize", "allow-maximize", "allow-unmaximize"}) {
        EXPECT_EQ(std::count(members.begin(), members.end(), outside), 0) << outside;
        EXPECT_NE(manifest("core:window").entries.find(outside), nullptr) << outside;
    }
}

// ---- The identifier rule -----------------------------------------------------------------------

constexpr std::string_view rule_manifests[] = {
    "core:app",       "core:event", "core:image",   "core:menu",   "core:path",
    "core:resources", "core:tray",  "core:webview", "core:window", "log",
};

// The naming rule applies only to bare entries, so every optional field must be absent.
void expect_all_optionals_absent(const PermissionEntry& e) {
    EXPECT_FALSE(e.description.has_value()) << e.identifier;
    EXPECT_FALSE(e.allow_scope.has_value()) << e.identifier;
    EXPECT_FALSE(e.deny_scope.has_value()) << e.identifier;
    EXPECT_FALSE(e.platforms.has_value()) << e.identifier;
    EXPECT_FALSE(e.version.has_value()) << e.identifier;
}

// In each listed manifest, every entry names exactly one command, and its identifier is allow- or
// deny- plus the hyphenated command. All allow entries must come before any deny entry.
TEST(IdentifierRule, PairsEveryCommandWithOneAllowAndOneDenyEntry) {
    for (std::string_view key : rule_manifests) {
        SCOPED_TRACE(std::string(key));
        std::map<std::string, int> allowed;
        std::map<std::string, int> denied;
        bool deny_seen = false;
        for (const auto& [identifier, e] : manifest(key).entries) {
            expect_all_optionals_absent(e);
            const bool allows = !e.allowed_commands.empty();
            ASSERT_EQ(e.allowed_commands.size() + e.denied_commands.size(), 1u) << identifier;
            const std::string command(allows ? e.allowed_commands[0] : e.denied_commands[0]);
            EXPECT_EQ(identifier, (allows ? "allow-" : "deny-") + hyphenated(command));
            // Byte order puts every allow- key before every deny- key because 'a' < 'd', so an
            // allow entry after a deny entry means that order broke.
            EXPECT_FALSE(allows && deny_seen) << identifier << " after a deny entry";
            deny_seen = deny_seen || !allows;
            // Picks the allowed or denied tally by the entry's direction and counts the command
            // there.
            ++(allows ? allowed : denied)[command];
        }
        EXPECT_EQ(allowed, denied);
        // Equal tallies give each command the same count on both sides. The entry count then
        // equals twice the number of distinct commands only if every count is 1; core:app's 30
        // entries mean 15 commands, each allowed once and denied once.
        EXPECT_EQ(allowed.size() * 2, manifest(key).entries.size());
    }
}

struct CommandLists {
    std::string_view manifest;
    std::string_view identifier;
    Texts allowed;
    Texts denied;
};

// Mixes entries inside and outside the rule. Dialog's ask and confirm both map to the message
// command, and fs allow entries can bundle several commands. opener's allow-default-urls and fs's
// scope and deny-webview entries carry no command at all.
const CommandLists command_lists[] = {
    {"core:app", "allow-veneer-version", {"veneer_version"}, {}},
    {"core:app", "deny-veneer-version", {}, {"veneer_version"}},
    {"core:window", "allow-set-visible-on-all-workspaces", {"set_visible_on_all_workspaces"}, {}},
    {"core:window", "deny-set-visible-on-all-workspaces", {}, {"set_visible_on_all_workspaces"}},
    {"core:tray", "allow-set-show-menu-on-left-click", {"set_show_menu_on_left_click"}, {}},
    {"dialog", "allow-ask", {"message"}, {}},
    {"dialog", "allow-confirm", {"message"}, {}},
    {"dialog", "deny-ask", {}, {"message"}},
    {"dialog", "deny-confirm", {}, {"message"}},
    {"dialog", "allow-save", {"save"}, {}},
    {"opener", "allow-default-urls", {}, {}},
    {"opener", "allow-open-url", {"open_url"}, {}},
    {"fs", "allow-write-file", {"write_file", "open", "write"}, {}},
    {"fs", "deny-write-file", {}, {"write_file"}},
    {"fs", "allow-read-text-file-lines", {"read_text_file_lines", "read_text_file_lines_next"}, {}},
    {"fs", "deny-read-text-file-lines", {}, {"read_text_file_lines"}},
    {"fs", "allow-read-text-file-lines-next", {"read_text_file_lines_next"}, {}},
    {"fs", "create-app-specific-dirs", {"mkdir"}, {}},
    {"fs",
     "read-app-specific-dirs-recursive",
     {"read_dir", "read_file", "read_text_file", "read_text_file_lines",
      "read_text_file_lines_next", "exists"},
     {}},
    {"fs", "read-meta", {"read_dir", "stat", "lstat", "fstat", "exists", "size"}, {}},
    {"fs", "scope", {}, {}},
    {"fs", "deny-webview-data-linux", {}, {}},
    {"fs", "deny-webview-data-windows", {}, {}},
};

TEST(IdentifierRule, EntriesInsideAndOutsideTheRuleHoldTheirStoredCommands) {
    for (const CommandLists& c : command_lists) {
        SCOPED_TRACE(std::string(c.manifest) + " / " + std::string(c.identifier));
        const PermissionEntry& e = entry(c.manifest, c.identifier);
        EXPECT_EQ(texts(e.allowed_commands), c.allowed);
        EXPECT_EQ(texts(e.denied_commands), c.denied);
    }
}

// ---- Optional fields: absent versus present ----------------------------------------------------

bool carries_scope(std::string_view manifest_key, std::string_view identifier) {
    // fs's plain "scope" entry does not start with "scope-", so it counts as unscoped here.
    return (manifest_key == "opener" && identifier == "allow-default-urls") ||
           (manifest_key == "fs" && identifier.starts_with("scope-"));
}

TEST(OptionalFields, AreAbsentUnlessTheManifestGivesThem) {
    std::size_t scoped_entries = 0;
    for (const auto& [key, plugin] : ostrel::permission_catalogue()) {
        SCOPED_TRACE(std::string(key));
        EXPECT_FALSE(plugin.scope_schema.has_value());
        EXPECT_TRUE(plugin.default_group.has_value());
        // groups are empty exactly when the manifest is not fs.
        EXPECT_EQ(plugin.groups.empty(), key != "fs");
        for (const auto& [identifier, e] : plugin.entries) {
            EXPECT_FALSE(e.description.has_value()) << identifier;
            EXPECT_FALSE(e.deny_scope.has_value()) << identifier;
            EXPECT_FALSE(e.platforms.has_value()) << identifier;
            EXPECT_FALSE(e.version.has_value()) << identifier;
            EXPECT_EQ(e.allow_scope.has_value(), carries_scope(key, identifier)) << identifier;
            // Any scoped entry holds a non-empty scope and no commands at all.
            if (e.allow_scope) {
                ++scoped_entries;
                EXPECT_FALSE(e.allow_scope->empty()) << identifier;
                EXPECT_TRUE(e.allowed_commands.empty() && e.denied_commands.empty()) << identifier;
            }
        }
        for (const auto& [identifier, group] : plugin.groups) {
            EXPECT_EQ(group.description, "") << identifier;
        }
    }
    EXPECT_EQ(scoped_entries, 76u);  // the opener's default addresses and 75 fs path scopes
}

// "scope" has neither commands nor a scope, while scope-home holds two path objects; this shows
// absence is kept apart from presence.
TEST(OptionalFields, EmptyEntryDiffersFromAScopeEntry) {
    const PermissionEntry& empty = entry("fs", "scope");
    EXPECT_TRUE(empty.allowed_commands.empty());
    EXPECT_TRUE(empty.denied_commands.empty());
    EXPECT_FALSE(empty.allow_scope.has_value());
    const PermissionEntry& scoped = entry("fs", "scope-home");
    ASSERT_TRUE(scoped.allow_scope.has_value());
    EXPECT_EQ(scoped.allow_scope->size(), 2u);
}

// ---- Scope objects -----------------------------------------------------------------------------

TEST(OpenerManifest, DefaultUrlsCarryFourUrlObjectsInOrder) {
    // Each ScopeObject is given as its member name then its value, here "url" with a pattern.
    const std::vector<ScopeObject> expected = {
        {"url", "mailto:*"}, {"url", "tel:*"}, {"url", "http://*"}, {"url", "https://*"}};
    EXPECT_EQ(objects(entry("opener", "allow-default-urls").allow_scope), expected);
}

struct PathScope {
    std::string_view identifier;
    Texts patterns;
};

const PathScope path_scopes[] = {
    {"scope-app",
     {"$APPCONFIG", "$APPCONFIG/*", "$APPDATA", "$APPDATA/*", "$APPLOCALDATA", "$APPLOCALDATA/*",
      "$APPCACHE", "$APPCACHE/*", "$APPLOG", "$APPLOG/*"}},
    {"scope-app-index", {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}},
    {"scope-app-recursive",
     {"$APPCONFIG", "$APPCONFIG/**", "$APPDATA", "$APPDATA/**", "$APPLOCALDATA", "$APPLOCALDATA/**",
      "$APPCACHE", "$APPCACHE/**", "$APPLOG", "$APPLOG/**"}},
    {"scope-appcache", {"$APPCACHE", "$APPCACHE/*"}},
    {"scope-appdata", {"$APPDATA", "$APPDATA/*"}},
    {"scope-appdata-index", {"$APPDATA"}},
    {"scope-appdata-recursive", {"$APPDATA", "$APPDATA/**"}},
    {"scope-temp", {"$TEMP", "$TEMP/*"}},
    {"scope-template-recursive", {"$TEMPLATE", "$TEMPLATE/**"}},
    {"scope-video-index", {"$VIDEO"}},
};

TEST(FsManifest, ScopeEntriesListTheirPathPatternsInStoredOrder) {
    for (const PathScope& c : path_scopes) {
        SCOPED_TRACE(std::string(c.identifier));
        Texts patterns;
        for (const ScopeObject& object : objects(entry("fs", c.identifier).allow_scope)) {
            EXPECT_EQ(object.member, "path");
            patterns.emplace_back(object.value);
        }
        EXPECT_EQ(patterns, c.patterns);
    }
}

// Every path object uses the member "path" and a value starting with '$'.
TEST(FsManifest, HoldsOneHundredFortyFivePathObjectsInSeventyFiveEntries) {
    std::size_t entries = 0;
    std::size_t path_objects = 0;
    for (const auto& [identifier, e] : manifest("fs").entries) {
        for (const ScopeObject& object : objects(e.allow_scope)) {
            EXPECT_EQ(object.member, "path") << identifier;
            EXPECT_TRUE(object.value.starts_with("$")) << identifier;
            ++path_objects;
        }
        // The bool adds 1 for a present scope and 0 otherwise, so a present but empty scope would
        // still count.
        entries += e.allow_scope.has_value();
    }
    EXPECT_EQ(entries, 75u);
    EXPECT_EQ(path_objects, 145u);
}

struct GroupMembers {
    std::string_view identifier;
    Texts members;
};

// Each group pairs a command list with the scope of the same word, except deny-default, which
// joins the two deny-webview entries.
const GroupMembers group_members[] = {
    {"allow-app-meta", {"read-meta", "scope-app-index"}},
    {"allow-app-write-recursive", {"write-all", "scope-app-recursive"}},
    {"allow-appdata-read", {"read-all", "scope-appdata"}},
    {"allow-appdata-meta-recursive", {"read-meta", "scope-appdata-recursive"}},
    {"allow-temp-write", {"write-all", "scope-temp"}},
    {"allow-template-read-recursive", {"read-all", "scope-template-recursive"}},
    {"deny-default", {"deny-webview-data-linux", "deny-webview-data-windows"}},
};

TEST(FsManifest, GroupsPairACommandListWithAScopeOfTheSameWord) {
    for (const GroupMembers& c : group_members) {
        SCOPED_TRACE(std::string(c.identifier));
        const PermissionGroup* group = manifest("fs").groups.find(c.identifier);
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(texts(group->members), c.members);
    }
    // Every member of an fs group must be an entry, so a group never names another group.
    for (const auto& [identifier, group] : manifest("fs").groups) {
        for (std::string_view member : group.members) {
            EXPECT_NE(manifest("fs").entries.find(member), nullptr) << identifier << ": " << member;
        }
    }
}

TEST(ScopeObject, SerialisesAsAnObjectWithItsOneMember) {
    // to_json writes one object whose single key is the member and whose value is the string.
    EXPECT_EQ((ScopeObject{"url", "https://*"}.to_json()), json::parse(R"({"url":"https://*"})"));
    EXPECT_EQ((ScopeObject{"path", "$APPDATA/**"}.to_json()),
              json::parse(R"({"path":"$APPDATA/**"})"));
}

// ---- The whole catalogue against the hand-written fixture --------------------------------------

json names_json(Names names) {
    // Builds a JSON array of strings in the names' own order.
    json list = json::array();
    for (std::string_view name : names) {
        list.push_back(std::string(name));
    }
    return list;
}

json scope_json(std::span<const ScopeObject> scope) {
    json list = json::array();
    for (const ScopeObject& object : scope) {
        list.push_back(object.to_json());
    }
    return list;
}

json group_json(const PermissionGroup& group) {
    return {{"identifier", std::string(group.identifier)},
            {"description", std::string(group.description)},
            {"members", names_json(group.members)}};
}

// Optional fields are written only when present, so an absent field becomes a missing key, while a
// present empty scope becomes an empty array. platforms are copied element by element into ints so
// they appear as numbers.
json entry_json(const PermissionEntry& e) {
    json object = {{"identifier", std::string(e.identifier)},
                   {"allowed_commands", names_json(e.allowed_commands)},
                   {"denied_commands", names_json(e.denied_commands)}};
    if (e.description) {
        object["description"] = std::string(*e.description);
    }
    if (e.allow_scope) {
        object["allow_scope"] = scope_json(*e.allow_scope);
    }
    if (e.deny_scope) {
        object["deny_scope"] = scope_json(*e.deny_scope);
    }
    if (e.platforms) {
        object["platforms"] = std::vector<int>(e.platforms->begin(), e.platforms->end());
    }
    if (e.version) {
        object["version"] = *e.version;
    }
    return object;
}

json manifest_json(const PluginManifest& plugin) {
    // entries and groups start as empty objects, so a manifest with neither still produces both
    // keys.
    json object = {{"entries", json::object()}, {"groups", json::object()}};
    if (plugin.default_group) {
        object["default_group"] = group_json(*plugin.default_group);
    }
    if (plugin.scope_schema) {
        // scope_schema holds JSON text and is parsed so it is compared as structure, not as a
        // string.
        object["scope_schema"] = json::parse(*plugin.scope_schema);
    }
    for (const auto& [identifier, e] : plugin.entries) {
        object["entries"][std::string(identifier)] = entry_json(e);
    }
    for (const auto& [identifier, group] : plugin.groups) {
        object["groups"][std::string(identifier)] = group_json(group);
    }
    return object;
}

// Collects the fixture object's keys in iteration order, for comparison with the catalogue's own
// key walk.
Texts object_keys(const json& object) {
    Texts all;
    for (const auto& [key, value] : object.items()) {
        all.push_back(key);
    }
    return all;
}

TEST(PermissionCatalogue, MatchesTheHandWrittenFixture) {
    // OSTREL_SOURCE_DIR is joined to the path by string-literal concatenation, so the fixture is
    // read from the source tree whatever the working directory.
    std::ifstream file(OSTREL_SOURCE_DIR "/tests/fixtures/catalogue.json");
    ASSERT_TRUE(file) << "tests/fixtures/catalogue.json not found";
    const json expected = json::parse(file);
    const auto catalogue = ostrel::permission_catalogue();

    // The fixture's objects iterate in byte order, so the walks must match key for key.
    EXPECT_EQ(keys(catalogue), object_keys(expected));
    for (const auto& [key, plugin] : catalogue) {
        SCOPED_TRACE(std::string(key));
        const json& wanted = expected.at(std::string(key));
        EXPECT_EQ(keys(plugin.entries), object_keys(wanted.at("entries")));
        EXPECT_EQ(keys(plugin.groups), object_keys(wanted.at("groups")));
        // json::diff returns the JSON Patch that turns the first value into the second. An empty
        // array means the manifest matches exactly, including which optional keys exist.
        EXPECT_EQ(json::diff(manifest_json(plugin), wanted), json::array());
    }
}

}  // namespace
