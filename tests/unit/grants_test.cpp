/*
 * Tests how resolve_grants turns a capability declaration into allowed and denied tables of
 * command grants, command scopes and global scopes. It runs first against a small hand-built
 * catalogue whose manifests each show one rule, then against the real catalogue and the authority
 * built for a test host. Keys take the form plugin:family|command. Each time a permission is
 * reached, each of its commands gets one grant per declared origin, local page first. An
 * AccessAuthority built from the results is then asked to admit calls from given windows and
 * pages, and its opener scope is checked against addresses.
 */
#include "grants.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "catalogue.hpp"

namespace {

using veneer::AccessAuthority;
using veneer::Caller;
using veneer::CapabilityGrant;
using veneer::CommandGrant;
using veneer::Keyed;
using veneer::PermissionEntry;
using veneer::PermissionGroup;
using veneer::PluginManifest;
using veneer::ScopeObject;
using veneer::Url;
using Texts = std::vector<std::string>;

// ---- A small catalogue of its own, to show each rule of resolution -----------------------------

namespace fixture {

// One-command lists that the entries below allow or deny; being constexpr arrays, they let the
// whole catalogue be built at compile time.
constexpr std::string_view hide[] = {"hide"};
constexpr std::string_view maximize[] = {"internal_toggle_maximize"};
constexpr std::string_view name[] = {"name"};
constexpr std::string_view open_url[] = {"open_url"};
constexpr std::string_view read_file[] = {"read_file"};
constexpr std::string_view show[] = {"show"};
constexpr std::string_view version[] = {"version"};
constexpr std::string_view x[] = {"x"};
// Scope objects for demo's read entry: paths under $HOME are allowed and those under .ssh denied.
constexpr ScopeObject home[] = {{"path", "$HOME/*"}};
constexpr ScopeObject secrets[] = {{"path", "$HOME/.ssh/*"}};
// URL scopes for an entry without commands; resolution turns them into the opener plugin's global
// scope.
constexpr ScopeObject urls[] = {{"url", "mailto:*"}, {"url", "https://*"}};

// Builds an entry that only allows the given commands, with the other six fields empty.
constexpr PermissionEntry allowing(std::string_view id, veneer::Names commands) {
    return {id, commands, {}, {}, {}, {}, {}, {}};
}
// Builds an entry with the commands in the deny position and nothing allowed.
constexpr PermissionEntry denying(std::string_view id, veneer::Names commands) {
    return {id, {}, commands, {}, {}, {}, {}, {}};
}

// core's default set names the default sets of two other manifests, so resolving core:default
// reaches both.
constexpr std::string_view core_members[] = {"core:app:default", "core:window:default"};
constexpr std::string_view app_members[] = {"allow-version", "allow-name"};
// deny-name is in no default set, so declarations that reach only defaults leave the denied table
// empty.
constexpr Keyed<PermissionEntry> app_entries[] = {
    {"allow-name", allowing("allow-name", name)},
    {"allow-version", allowing("allow-version", version)},
    {"deny-name", denying("deny-name", name)},
};
// allow-show is outside window's default set and is reached only when a declaration names it
// directly.
constexpr std::string_view window_members[] = {"allow-internal-toggle-maximize", "allow-hide"};
constexpr Keyed<PermissionEntry> window_entries[] = {
    {"allow-hide", allowing("allow-hide", hide)},
    {"allow-internal-toggle-maximize", allowing("allow-internal-toggle-maximize", maximize)},
    {"allow-show", allowing("allow-show", show)},
};
// A manifest without a default set: denials, a command scope, groups and a loop of groups.
constexpr Keyed<PermissionEntry> demo_entries[] = {
    {"allow-nothing", allowing("allow-nothing", {})},
    {"allow-read-home",
     {"allow-read-home", read_file, {}, {}, std::span(home), std::span(secrets), {}, {}}},
    {"allow-x", allowing("allow-x", x)},
    {"deny-x", denying("deny-x", x)},
};
// Mixes a member of demo itself with one qualified by another manifest's name.
constexpr std::string_view bundle_members[] = {"allow-x", "core:app:allow-name"};
// loop-a and loop-b name each other, the case that must end in a fatal report.
constexpr std::string_view loop_a_members[] = {"loop-b"};
constexpr std::string_view loop_b_members[] = {"allow-x", "loop-a"};
constexpr Keyed<PermissionGroup> demo_groups[] = {
    {"bundle", {"bundle", "", bundle_members}},
    {"loop-a", {"loop-a", "", loop_a_members}},
    {"loop-b", {"loop-b", "", loop_b_members}},
};
// opener's default set both allows open_url and brings in the commandless URL scopes.
constexpr std::string_view opener_members[] = {"allow-open-url", "allow-default-urls"};
constexpr Keyed<PermissionEntry> opener_entries[] = {
    {"allow-default-urls", {"allow-default-urls", {}, {}, {}, std::span(urls), {}, {}, {}}},
    {"allow-open-url", allowing("allow-open-url", open_url)},
};

using Entries = veneer::StaticMap<PermissionEntry>;
using Groups = veneer::StaticMap<PermissionGroup>;

// A group keyed 'default'; a manifest whose first field is std::nullopt has no default set.
constexpr PermissionGroup default_set(veneer::Names members) {
    return {"default", "", members};
}

// core has only its default set and no entries; demo has no default set, so asking for
// demo:default is fatal.
constexpr Keyed<PluginManifest> manifests[] = {
    {"core", {default_set(core_members), {}, {}, {}}},
    {"core:app", {default_set(app_members), {}, Entries(app_entries), {}}},
    {"core:window", {default_set(window_members), {}, Entries(window_entries), {}}},
    {"demo", {std::nullopt, {}, Entries(demo_entries), Groups(demo_groups)}},
    {"opener", {default_set(opener_members), {}, Entries(opener_entries), {}}},
};

// The catalogue the resolution tests look permissions up in.
constexpr veneer::PermissionCatalogue catalogue{std::span(manifests)};

}  // namespace fixture

// Grants for the main window, no webview patterns, the local page and one remote pattern; each
// permission reached therefore gives each of its commands two grants.
CapabilityGrant declaration(std::vector<veneer::PermissionReference> permissions) {
    return {{"main"}, {}, true, {"https://ostrel.test/*"}, std::move(permissions)};
}

// The table's keys in its iteration order, which the tests compare with sorted lists.
Texts keys_of(const veneer::GrantTable& table) {
    Texts keys;
    for (const auto entry : table) {
        keys.emplace_back(entry.key);
    }
    return keys;
}

// The origin texts of a list, "local" for the local page.
Texts origins_of(veneer::GrantTable::GrantList grants) {
    Texts origins;
    for (const CommandGrant& grant : grants) {
        // remote_pattern() is dereferenced only for origins that are not local.
        origins.emplace_back(grant.origin.is_local() ? "local"
                                                     : grant.origin.remote_pattern()->text());
    }
    return origins;
}

TEST(ResolveGrants, FollowsDefaultSetsQualifiedMembersAndEntries) {
    const auto resolved = ostrel::resolve_grants(
        fixture::catalogue, declaration({{"core", "default"}, {"core:window", "allow-show"}}));
    // core:default reaches app's and window's defaults and the explicit allow-show adds show; the
    // keys drop the manifest's core: part and come out sorted.
    EXPECT_EQ(keys_of(resolved.allowed),
              (Texts{"plugin:app|name", "plugin:app|version", "plugin:window|hide",
                     "plugin:window|internal_toggle_maximize", "plugin:window|show"}));
    for (const auto entry : resolved.allowed) {
        // One grant per declared origin: the local page first, then the single remote pattern.
        EXPECT_EQ(origins_of(entry.grants), (Texts{"local", "https://ostrel.test/*"})) << entry.key;
        for (const CommandGrant& grant : entry.grants) {
            EXPECT_EQ(grant.scope_id, std::nullopt);
            ASSERT_EQ(grant.window_patterns.size(), 1u);
            EXPECT_EQ(grant.window_patterns[0].text(), "main");
            EXPECT_TRUE(grant.webview_patterns.empty());
        }
    }
    // deny-name is never reached and no scoped entry is named, so denials and scopes stay empty.
    EXPECT_TRUE(resolved.denied.empty());
    EXPECT_TRUE(resolved.command_scopes.empty());
    EXPECT_TRUE(resolved.global_scopes.empty());
}

// A permission reached twice gives its commands a second group of grants.
TEST(ResolveGrants, GivesOneGroupPerTimeAPermissionIsReached) {
    const auto resolved = ostrel::resolve_grants(
        fixture::catalogue, declaration({{"core:window", "default"},
                                         {"core:window", "allow-internal-toggle-maximize"}}));
    const auto twice = resolved.allowed.find("plugin:window|internal_toggle_maximize");
    ASSERT_TRUE(twice.has_value());
    // allow-internal-toggle-maximize is reached once through the default and once directly: 2
    // origins × 2 = 4 grants, and the second pair equals the first. hide, reached once, has 2.
    ASSERT_EQ(twice->size(), 4u);
    EXPECT_TRUE(std::equal(twice->begin(), twice->begin() + 2, twice->begin() + 2));
    EXPECT_EQ(resolved.allowed.find("plugin:window|hide")->size(), 2u);
}

TEST(ResolveGrants, ResolvesGroupsWithQualifiedMembersByTheirLastColon) {
    const auto resolved =
        ostrel::resolve_grants(fixture::catalogue, declaration({{"demo", "bundle"}}));
    // bundle's member core:app:allow-name splits at its last colon into manifest core:app and
    // entry allow-name, giving plugin:app|name beside demo's own x.
    EXPECT_EQ(keys_of(resolved.allowed), (Texts{"plugin:app|name", "plugin:demo|x"}));
}

TEST(ResolveGrants, TurnsCommandlessScopesIntoTheGlobalScopeOfTheirPlugin) {
    const auto resolved =
        ostrel::resolve_grants(fixture::catalogue, declaration({{"opener", "default"}}));
    // allow-default-urls has scopes but no commands, so its URL objects become opener's global
    // allow list in declared order, while open_url gets grants as usual.
    EXPECT_EQ(keys_of(resolved.allowed), (Texts{"plugin:opener|open_url"}));
    ASSERT_EQ(resolved.global_scopes.size(), 1u);
    const auto& opener = resolved.global_scopes.at("opener");
    EXPECT_EQ(opener.allow,
              (std::vector<nlohmann::json>{{{"url", "mailto:*"}}, {{"url", "https://*"}}}));
    EXPECT_TRUE(opener.deny.empty());
}

TEST(ResolveGrants, AddsNothingForAPermissionWithoutCommandsOrScopes) {
    // An entry with nothing to allow adds neither a key nor a global scope.
    const auto resolved =
        ostrel::resolve_grants(fixture::catalogue, declaration({{"demo", "allow-nothing"}}));
    EXPECT_TRUE(resolved.allowed.empty());
    EXPECT_TRUE(resolved.global_scopes.empty());
}

// Denials fill the denied table, which then refuses what the allowed table admits.
TEST(ResolveGrants, PutsDeniedCommandsInTheDeniedTable) {
    auto resolved = ostrel::resolve_grants(fixture::catalogue,
                                           declaration({{"demo", "allow-x"}, {"demo", "deny-x"}}));
    EXPECT_EQ(keys_of(resolved.allowed), (Texts{"plugin:demo|x"}));
    EXPECT_EQ(keys_of(resolved.denied), (Texts{"plugin:demo|x"}));
    // Both tables hold the key, and the authority refuses a caller on the local start page in the
    // main window that the allow grants alone would admit.
    const AccessAuthority authority(fixture::catalogue, std::move(resolved.allowed),
                                    std::move(resolved.denied), {}, {});
    const auto page = Url::parse("veneer://localhost/index.html").value();
    EXPECT_FALSE(authority.admits("plugin:demo|x", Caller{"main", "main", &page, true}));
}

TEST(ResolveGrants, GivesScopedCommandsACommandScope) {
    auto resolved =
        ostrel::resolve_grants(fixture::catalogue, declaration({{"demo", "allow-read-home"}}));
    ASSERT_EQ(resolved.command_scopes.size(), 1u);
    const auto& [scope_id, lists] = *resolved.command_scopes.begin();
    EXPECT_EQ(lists.allow, (std::vector<nlohmann::json>{{{"path", "$HOME/*"}}}));
    EXPECT_EQ(lists.deny, (std::vector<nlohmann::json>{{{"path", "$HOME/.ssh/*"}}}));
    const auto grants = resolved.allowed.find("plugin:demo|read_file");
    ASSERT_TRUE(grants.has_value());
    for (const CommandGrant& grant : *grants) {
        EXPECT_EQ(grant.scope_id, scope_id);
    }
    EXPECT_TRUE(resolved.global_scopes.empty());

    const AccessAuthority authority(fixture::catalogue, std::move(resolved.allowed),
                                    std::move(resolved.denied), std::move(resolved.command_scopes),
                                    {});
    const auto page = Url::parse("veneer://localhost/index.html").value();
    std::vector<std::uint64_t> ids;
    // Admitting the call reports exactly that scope id through for_each_scope_id.
    authority.admit("plugin:demo|read_file", Caller{"main", "main", &page, true})
        .for_each_scope_id([&](std::uint64_t id) { ids.push_back(id); });
    EXPECT_EQ(ids, std::vector<std::uint64_t>{scope_id});
}

TEST(ResolveGrants, CarriesWebviewPatternsAndOmitsTheLocalPageWhenNotDeclared) {
    // With the local page left out, the grants hold only the two remote origins in declared order,
    // each carrying the webview pattern.
    const CapabilityGrant remote_only{{"main"},
                                      {"preview-*"},
                                      false,
                                      {"https://a.example", "https://b.example"},
                                      {{"core:window", "allow-show"}}};
    const auto resolved = ostrel::resolve_grants(fixture::catalogue, remote_only);
    const auto grants = resolved.allowed.find("plugin:window|show");
    ASSERT_TRUE(grants.has_value());
    EXPECT_EQ(origins_of(*grants), (Texts{"https://a.example", "https://b.example"}));
    EXPECT_EQ((*grants)[0].webview_patterns[0].text(), "preview-*");
}

struct FatalCase {
    const char* name;
    CapabilityGrant declaration;
    // The text EXPECT_DEATH looks for in the dying process's output, read as a regular expression.
    const char* report;
};

class ResolveGrantsStops : public testing::TestWithParam<FatalCase> {};

TEST_P(ResolveGrantsStops, WithAFatalReport) {
    const auto& c = GetParam();
    EXPECT_DEATH((void)ostrel::resolve_grants(fixture::catalogue, c.declaration), c.report);
}

// Each row breaks one rule: an unknown manifest name, an identifier that differs only in case,
// default on demo, the loop of groups, a parenthesised host in an origin pattern and an unclosed
// bracket in a window label.
INSTANTIATE_TEST_SUITE_P(
    Declarations, ResolveGrantsStops,
    testing::Values(FatalCase{"UnknownManifest", declaration({{"core:windows", "allow-show"}}),
                              "unknown permission manifest: core:windows:allow-show"},
                    FatalCase{"UnknownIdentifier", declaration({{"core:window", "allow-Show"}}),
                              "unknown permission: core:window:allow-Show"},
                    FatalCase{"MissingDefaultSet", declaration({{"demo", "default"}}),
                              "default set that does not exist: demo:default"},
                    FatalCase{"GroupContainingItself", declaration({{"demo", "loop-a"}}),
                              "permission set contains itself: demo:loop-a"},
                    FatalCase{"MalformedOrigin",
                              CapabilityGrant{{"main"}, {}, true, {"https://(ostrel).test"}, {}},
                              "invalid remote origin pattern in the grants: invalid URL pattern"},
                    FatalCase{"MalformedLabel", CapabilityGrant{{"main["}, {}, true, {}, {}},
                              "invalid label pattern in the grants: unclosed bracket"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Ostrel's own declaration ------------------------------------------------------------------

TEST(GrantDeclaration, BuildsItsFourOriginsOnTheRemoteHost) {
    const auto grant = ostrel::grant_declaration("example.org");
    EXPECT_EQ(grant.window_patterns, Texts{"main"});
    EXPECT_TRUE(grant.webview_patterns.empty());
    EXPECT_TRUE(grant.local);
    EXPECT_EQ(grant.remote_patterns, (Texts{"https://www.example.org", "https://www.example.org/*",
                                            "https://example.org", "https://example.org/*"}));
    ASSERT_EQ(grant.permissions.size(), 13u);
    EXPECT_EQ(grant.permissions.front().manifest, "core");
    EXPECT_EQ(grant.permissions.front().identifier, "default");
    EXPECT_EQ(grant.permissions.back().manifest, "opener");
    EXPECT_EQ(grant.permissions.back().identifier, "default");
}

TEST(GrantDeclaration, StopsOnAHostThatMakesAMalformedPattern) {
    // The braces in the host make an origin pattern that fails to compile, so building the
    // authority stops the process.
    EXPECT_DEATH(
        (void)ostrel::build_access_authority(ostrel::permission_catalogue(), "ostrel{test}"),
        "invalid remote origin pattern in the grants");
}

// ---- The real catalogue ------------------------------------------------------------------------

constexpr std::string_view remote_host = "ostrel.test";

// A function-local static, built on first use and then shared by the tests below, which only read
// it.
const AccessAuthority& ostrel_authority() {
    static const AccessAuthority authority =
        ostrel::build_access_authority(ostrel::permission_catalogue(), remote_host);
    return authority;
}

// Expected commands per family, listed in byte order; the test checks that the flattened list is
// sorted before comparing it with the table.
Texts granted_keys() {
    const std::vector<std::pair<std::string, Texts>> families = {
        {"app",
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
          "supports_multiple_windows", "veneer_version", "version"}},
        {"dialog", {"save"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"fs", {"open", "write", "write_file"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu",
         {"append",
          "create_default",
          "get",
          "insert",
          "is_checked",
          "is_enabled",
          "items",
          "new",
          "popup",
          "prepend",
          "remove",
          "remove_at",
          "set_accelerator",
          "set_as_app_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_checked",
          "set_enabled",
          "set_icon",
          "set_text",
          "text"}},
        {"opener", {"open_url", "reveal_item_in_dir"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
          "resolve_directory"}},
        {"resources", {"close"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
          "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
          "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
        {"webview",
         {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window",
         {"activity_name",
          "available_monitors",
          "center",
          "current_monitor",
          "cursor_position",
          "get_all_windows",
          "inner_position",
          "inner_size",
          "internal_toggle_maximize",
          "is_always_on_top",
          "is_closable",
          "is_decorated",
          "is_enabled",
          "is_focused",
          "is_fullscreen",
          "is_maximizable",
          "is_maximized",
          "is_minimizable",
          "is_minimized",
          "is_resizable",
          "is_visible",
          "monitor_from_point",
          "outer_position",
          "outer_size",
          "primary_monitor",
          "scale_factor",
          "scene_identifier",
          "set_focus",
          "set_min_size",
          "set_resizable",
          "set_size",
          "set_theme",
          "show",
          "start_dragging",
          "theme",
          "title"}},
    };
    Texts keys;
    for (const auto& [family, commands] : families) {
        for (const auto& command : commands) {
            keys.push_back("plugin:" + family + "|" + command);
        }
    }
    return keys;
}

TEST(OstrelGrants, HoldExactlyTheGrantedKeysInByteOrder) {
    const auto expected = granted_keys();
    // 106 keys are expected, and the table must list them in that exact order; veneer_version must
    // also be found by lookup.
    ASSERT_EQ(expected.size(), 106u);
    ASSERT_TRUE(std::is_sorted(expected.begin(), expected.end()));
    EXPECT_EQ(keys_of(ostrel_authority().allowed_table()), expected);
    EXPECT_TRUE(ostrel_authority().allowed_table().find("plugin:app|veneer_version").has_value());
}

TEST(OstrelGrants, GiveEveryKeyOneGroupOfFiveAndTheMaximizeToggleTwo) {
    // One group is the local page and the four remote patterns. Each key has one group, and the
    // maximize toggle, reached twice, has two: 106 × 5 + 5 = 535 grants in all, 106 + 1 = 107 of
    // them local, and 535 − 107 = 428 remote.
    const Texts group = {"local", "https://www.ostrel.test", "https://www.ostrel.test/*",
                         "https://ostrel.test", "https://ostrel.test/*"};
    std::size_t total = 0;
    std::size_t local = 0;
    for (const auto entry : ostrel_authority().allowed_table()) {
        const bool twice = entry.key == "plugin:window|internal_toggle_maximize";
        ASSERT_EQ(entry.grants.size(), twice ? 10u : 5u) << entry.key;
        // Checks each group of five in turn, so a doubled key's second group is held to the same
        // origin order.
        for (std::size_t start = 0; start < entry.grants.size(); start += 5) {
            EXPECT_EQ(origins_of(entry.grants.subspan(start, 5)), group) << entry.key;
        }
        if (twice) {
            EXPECT_TRUE(std::equal(entry.grants.begin(), entry.grants.begin() + 5,
                                   entry.grants.begin() + 5));
        }
        for (const CommandGrant& grant : entry.grants) {
            EXPECT_EQ(grant.scope_id, std::nullopt);
            ASSERT_EQ(grant.window_patterns.size(), 1u);
            EXPECT_EQ(grant.window_patterns[0].text(), "main");
            EXPECT_TRUE(grant.webview_patterns.empty());
            local += grant.origin.is_local() ? 1 : 0;
        }
        total += entry.grants.size();
    }
    EXPECT_EQ(total, 535u);
    EXPECT_EQ(local, 107u);
    EXPECT_EQ(total - local, 428u);
}

// Copies of one origin pattern share its compiled form across all keys.
TEST(OstrelGrants, ShareEachCompiledOriginPattern) {
    std::set<const veneer::UrlPattern*> compiled;
    for (const auto entry : ostrel_authority().allowed_table()) {
        for (const CommandGrant& grant : entry.grants) {
            if (const auto* pattern = grant.origin.remote_pattern()) {
                compiled.insert(&pattern->compiled());
            }
        }
    }
    // Compared by address, so this counts distinct compiled objects: the four remote patterns give
    // exactly four, however many grants carry them.
    EXPECT_EQ(compiled.size(), 4u);
}

TEST(OstrelGrants, LeaveTheDeniedTableAndCommandScopesEmptyAndScopeOnlyTheOpener) {
    const auto& authority = ostrel_authority();
    // No denials or scoped commands are declared, so no command scope caches exist; only the
    // opener has a global scope, with four URL kinds and nothing denied.
    EXPECT_EQ(authority.catalogue().size(), 14u);
    EXPECT_TRUE(authority.denied_table().empty());
    EXPECT_TRUE(authority.command_scopes().empty());
    EXPECT_EQ(authority.command_scope_caches(), 0u);
    ASSERT_EQ(authority.global_scopes().size(), 1u);
    const auto& opener = authority.global_scopes().at("opener");
    EXPECT_EQ(opener.allow, (std::vector<nlohmann::json>{{{"url", "mailto:*"}},
                                                         {{"url", "tel:*"}},
                                                         {{"url", "http://*"}},
                                                         {{"url", "https://*"}}}));
    EXPECT_TRUE(opener.deny.empty());
}

TEST(OstrelGrants, AreTheSameWhenBuiltTwice) {
    // Building a second time from the same inputs must give the same keys, grants equal in the
    // same order and equal global scopes.
    const auto again = ostrel::build_access_authority(ostrel::permission_catalogue(), remote_host);
    const auto& first = ostrel_authority().allowed_table();
    const auto& second = again.allowed_table();
    ASSERT_EQ(keys_of(first), keys_of(second));
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_TRUE(std::equal(first[i].grants.begin(), first[i].grants.end(),
                               second[i].grants.begin(), second[i].grants.end()));
    }
    EXPECT_EQ(again.global_scopes(), ostrel_authority().global_scopes());
}

struct CallCase {
    const char* name;
    const char* key;
    const char* page;
    bool local;
    const char* window;
    std::vector<std::size_t> passing;  // places in the key's group; none: refused
};

class OstrelCalls : public testing::TestWithParam<CallCase> {};

// Checks both the verdict and which grant positions pass, so a call admitted through the wrong
// origin's grant still fails its row.
TEST_P(OstrelCalls, AreAdmittedByExactlyTheExpectedGrants) {
    const auto& c = GetParam();
    const auto page = Url::parse(c.page).value();
    // The same label serves as both the window and the webview label.
    const Caller caller{c.window, c.window, &page, c.local};
    const auto& authority = ostrel_authority();
    EXPECT_EQ(authority.admits(c.key, caller), !c.passing.empty());
    std::vector<std::size_t> passing;
    // An ungranted key has no entry, which leaves passing empty as the refused rows expect.
    if (const auto grants = authority.allowed_table().find(c.key)) {
        for (std::size_t i = 0; i < grants->size(); ++i) {
            if ((*grants)[i].passes(caller)) {
                passing.push_back(i);
            }
        }
    }
    EXPECT_EQ(passing, c.passing);
}

// The local start page; rows using it set local to true.
constexpr const char* start_page = "veneer://localhost/index.html";
constexpr const char* remote_app = "https://www.ostrel.test/?desktop=1";

// Positions index the key's grants: 0 is local, 1 and 2 the www host, 3 and 4 the bare host, 5 the
// maximize toggle's second local grant. Another scheme, port, subdomain or a lookalike host is
// refused, as are another window, an ungranted command and any change in the key's spelling.
INSTANTIATE_TEST_SUITE_P(
    Callers, OstrelCalls,
    testing::Values(
        CallCase{"StartPageShows", "plugin:window|show", start_page, true, "main", {0}},
        CallCase{"StartPageFocuses", "plugin:window|set_focus", start_page, true, "main", {0}},
        CallCase{"StartPageTogglesMaximize",
                 "plugin:window|internal_toggle_maximize",
                 start_page,
                 true,
                 "main",
                 {0, 5}},
        CallCase{"RemoteAppOnWww", "plugin:app|version", remote_app, false, "main", {1, 2}},
        CallCase{"RemoteAppDeepPage",
                 "plugin:fs|write_file",
                 "https://www.ostrel.test/facturas/2024?x=1#total",
                 false,
                 "main",
                 {1, 2}},
        CallCase{"RemoteAppOnBareDomain",
                 "plugin:opener|open_url",
                 "https://ostrel.test/",
                 false,
                 "main",
                 {3, 4}},
        CallCase{"RemoteAppOverHttp",
                 "plugin:window|show",
                 "http://www.ostrel.test/?desktop=1",
                 false,
                 "main",
                 {}},
        CallCase{"RemoteAppOnAnotherPort",
                 "plugin:window|show",
                 "https://www.ostrel.test:8443/?desktop=1",
                 false,
                 "main",
                 {}},
        CallCase{"AnotherSubdomain",
                 "plugin:window|show",
                 "https://app.ostrel.test/",
                 false,
                 "main",
                 {}},
        CallCase{"LookalikeHost",
                 "plugin:window|show",
                 "https://www.ostrel.test.evil.example/",
                 false,
                 "main",
                 {}},
        CallCase{
            "StartPageInAnotherWindow", "plugin:window|show", start_page, true, "settings", {}},
        CallCase{
            "RemoteAppInAnotherWindow", "plugin:window|show", remote_app, false, "settings", {}},
        CallCase{"UngrantedClose", "plugin:window|close", start_page, true, "main", {}},
        CallCase{"UngrantedHide", "plugin:window|hide", start_page, true, "main", {}},
        CallCase{"UngrantedMinimize", "plugin:window|minimize", remote_app, false, "main", {}},
        CallCase{"UngrantedSetTitle", "plugin:window|set_title", start_page, true, "main", {}},
        CallCase{"UngrantedDialogOpen", "plugin:dialog|open", start_page, true, "main", {}},
        CallCase{"UngrantedDialogMessage", "plugin:dialog|message", remote_app, false, "main", {}},
        CallCase{"UngrantedReadFile", "plugin:fs|read_file", remote_app, false, "main", {}},
        CallCase{"UngrantedOpenPath", "plugin:opener|open_path", start_page, true, "main", {}},
        CallCase{
            "UngrantedWindowIcon", "plugin:app|default_window_icon", start_page, true, "main", {}},
        CallCase{"CaseVariantKey", "plugin:window|Show", start_page, true, "main", {}},
        CallCase{"CaseVariantFamily", "plugin:Window|show", start_page, true, "main", {}},
        CallCase{"CorePrefixedFamily", "plugin:core:window|show", start_page, true, "main", {}},
        CallCase{"KeyWithoutPluginPrefix", "window|show", start_page, true, "main", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OstrelOpenerScope, AcceptsMailTelephoneAndWebAddressesOnly) {
    // Built fresh rather than taken from the shared authority, so the cache starts empty here.
    const AccessAuthority authority =
        ostrel::build_access_authority(ostrel::permission_catalogue(), remote_host);
    EXPECT_EQ(authority.global_scope_cache().size(), 0u);
    for (const char* address :
         {"mailto:hola@ostrel.test", "mailto:", "tel:+34600000000", "http://example.com/",
          "https://example.com/a/b?c=d#e", "https://www.ostrel.test/?desktop=1"}) {
        // Only mailto, tel, http and https addresses pass, whether or not anything follows the
        // colon.
        EXPECT_TRUE(veneer::opener_allows(authority, address)) << address;
    }
    for (const char* address : {"file:///etc/passwd", "javascript:alert(1)", "data:text/html,hi",
                                "ostrel", "", "ftp://example.com/", "https:example.com",
                                " https://example.com/", "smb://server/share"}) {
        EXPECT_FALSE(veneer::opener_allows(authority, address)) << address;
    }
    // All the checks above leave exactly one cache entry, the one for the opener scope.
    EXPECT_EQ(authority.global_scope_cache().size(), 1u);
}

}  // namespace
