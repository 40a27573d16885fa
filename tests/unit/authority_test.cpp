/*
 * Tests the checks that decide whether a command may run: label and origin patterns, grants tested
 * against a caller, a sorted grant table, and the authority that admits calls and caches converted
 * scopes. A Caller carries a webview label, a window label, a page URL pointer that may be null,
 * and a local flag. A CommandGrant passes a caller when its origin holds and either the window or
 * the webview label matches one of its patterns. AccessAuthority refuses a command when a denied
 * grant for its key passes, and otherwise admits it when an allowed grant passes, reporting those
 * grants' scope ids. Scopes are converted from JSON lists by a function the caller supplies and
 * cached per plugin and result type, or per id.
 */
#include "veneer/authority.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using veneer::AccessAuthority;
using veneer::Caller;
using veneer::CallerOrigin;
using veneer::CommandGrant;
using veneer::GrantTable;
using veneer::LabelPattern;
using veneer::RemoteOriginPattern;
using veneer::Result;
using veneer::ScopeLists;
using veneer::Url;

// These helpers unwrap compile and parse results with value(), so they assume every literal given
// to them is valid.
LabelPattern label(std::string_view text) {
    return LabelPattern::compile(text).value();
}
RemoteOriginPattern origin(std::string_view text) {
    return RemoteOriginPattern::compile(text).value();
}
Url url(std::string_view text) {
    return Url::parse(text).value();
}

// Field order is: optional scope id, window patterns, webview patterns (left empty here), and
// origin. Grants built by these helpers can therefore pass only through the window label.
CommandGrant local_grant(std::vector<LabelPattern> windows,
                         std::optional<std::uint64_t> scope_id = std::nullopt) {
    return {scope_id, std::move(windows), {}, CallerOrigin::local()};
}
CommandGrant remote_grant(std::string_view pattern, std::vector<LabelPattern> windows,
                          std::optional<std::uint64_t> scope_id = std::nullopt) {
    return {scope_id, std::move(windows), {}, CallerOrigin::remote(origin(pattern))};
}

TEST(LabelPattern, MatchesWholeLabelsAsAGlob) {
    // Without a wildcard the pattern must equal the whole label. '*' and '?' behave as in globs,
    // and an unclosed '[' fails to compile.
    EXPECT_TRUE(label("main").matches("main"));
    EXPECT_FALSE(label("main").matches("main-2"));
    EXPECT_TRUE(label("main*").matches("main-2"));
    EXPECT_TRUE(label("tab-?").matches("tab-3"));
    EXPECT_FALSE(LabelPattern::compile("tab-[").ok());
}

TEST(RemoteOriginPattern, KeepsItsTextAndSharesTheCompiledPatternWithCopies) {
    const RemoteOriginPattern pattern = origin("https://www.ostrel.test/*");
    const RemoteOriginPattern copy = pattern;
    EXPECT_EQ(copy.text(), "https://www.ostrel.test/*");
    // A copy shares both the compiled object and the text storage with the original, so copying a
    // pattern does not recompile it.
    EXPECT_EQ(&copy.compiled(), &pattern.compiled());
    EXPECT_EQ(copy.text().data(), pattern.text().data());
    EXPECT_TRUE(copy.matches(url("https://www.ostrel.test/x")));
    // An origin pattern without a scheme fails to compile.
    EXPECT_FALSE(RemoteOriginPattern::compile("www.ostrel.test").ok());
}

struct PassCase {
    const char* name;
    bool local;
    const char* page;  // nullptr: no address known
    const char* window;
    const char* webview;
    bool local_grant_passes;
    bool remote_grant_passes;
};

class GrantPasses : public testing::TestWithParam<PassCase> {};

// The origin and the place must both hold; the place through the window or the web view.
TEST_P(GrantPasses, WhenOriginAndPlaceBothHold) {
    const auto& c = GetParam();
    // A null page pointer means no address is known; such a caller never passes the remote grant,
    // because there is no URL to match.
    const std::optional<Url> page = c.page ? std::optional(url(c.page)) : std::nullopt;
    const Caller caller{c.webview, c.window, page ? &*page : nullptr, c.local};
    // Both grants accept window "main" or webview "inspector"; they differ only in their origin.
    const CommandGrant local{
        std::nullopt, {label("main")}, {label("inspector")}, CallerOrigin::local()};
    const CommandGrant remote{std::nullopt,
                              {label("main")},
                              {label("inspector")},
                              CallerOrigin::remote(origin("https://www.ostrel.test"))};
    EXPECT_EQ(local.passes(caller), c.local_grant_passes);
    EXPECT_EQ(remote.passes(caller), c.remote_grant_passes);
}

// Each case gives a caller and whether the local grant and the remote grant should pass it. The
// local grant follows only the local flag, even when the URL is remote. The remote grant needs the
// flag off and a URL that matches its origin. The last lambda turns each case's name into the
// test's name.
INSTANTIATE_TEST_SUITE_P(
    Callers, GrantPasses,
    testing::Values(
        PassCase{"LocalPageInMain", true, "veneer://localhost/index.html", "main", "main", true,
                 false},
        PassCase{"RemotePageInMain", false, "https://www.ostrel.test/?desktop=1", "main", "main",
                 false, true},
        PassCase{"OtherRemotePage", false, "https://evil.example/", "main", "main", false, false},
        PassCase{"RemotePageWithoutAddress", false, nullptr, "main", "main", false, false},
        // A page flagged local never passes a remote grant, whatever address it reports.
        PassCase{"LocalFlagWithRemoteAddress", true, "https://www.ostrel.test/", "main", "main",
                 true, false},
        PassCase{"OtherWindow", true, "veneer://localhost/index.html", "settings", "settings",
                 false, false},
        PassCase{"OtherWindowButGrantedWebview", false, "https://www.ostrel.test/", "settings",
                 "inspector", false, true},
        PassCase{"WindowLabelCaseDiffers", true, "veneer://localhost/index.html", "Main", "x",
                 false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandGrant, WithNoLabelPatternsPassesNoCaller) {
    const auto page = url("veneer://localhost/index.html");
    // Empty window and webview pattern lists match no label, not even an empty one.
    const CommandGrant grant{std::nullopt, {}, {}, CallerOrigin::local()};
    EXPECT_FALSE(grant.passes(Caller{"main", "main", &page, true}));
    EXPECT_FALSE(grant.passes(Caller{"", "", &page, true}));
}

TEST(GrantTable, KeepsKeysInByteOrderWithExactLookUp) {
    GrantTable table;
    // keep stores the list in the table's own storage and returns a view of it; every key below
    // uses that same view.
    const auto grants = table.keep({local_grant({label("main")})});
    for (const char* key : {"plugin:window|show", "plugin:app|version", "plugin:window|set_size",
                            "plugin:window|set", "plugin:Window|show", "plugin:app2|x"}) {
        // insert returns the list it displaced when the key already existed, so nullopt here means
        // each key is new.
        EXPECT_FALSE(table.insert(key, grants).has_value());
    }
    std::vector<std::string> keys;
    for (const auto entry : table) {
        keys.emplace_back(entry.key);
    }
    // Iteration follows byte order: 'W' before 'a', '2' before '|', and "set" before "set_size"
    // before "show".
    EXPECT_EQ(keys, (std::vector<std::string>{"plugin:Window|show", "plugin:app2|x",
                                              "plugin:app|version", "plugin:window|set",
                                              "plugin:window|set_size", "plugin:window|show"}));
    EXPECT_TRUE(table.find("plugin:window|show").has_value());
    // Lookup is exact: a prefix, a trailing space, different case and the empty key all miss.
    EXPECT_FALSE(table.find("plugin:window|sho").has_value());
    EXPECT_FALSE(table.find("plugin:window|show ").has_value());
    EXPECT_FALSE(table.find("plugin:WINDOW|show").has_value());
    EXPECT_FALSE(table.find("").has_value());
}

TEST(GrantTable, InsertReplacesAListAndHandsBackTheOldOne) {
    GrantTable table;
    const auto first = table.keep({local_grant({label("main")})});
    const auto second = table.keep({local_grant({label("other")}), local_grant({label("x")})});
    // A first insert for a key returns no old list, and that empty optional converts to false.
    EXPECT_FALSE(table.insert("plugin:app|name", first));
    const auto displaced = table.insert("plugin:app|name", second);
    ASSERT_TRUE(displaced.has_value());
    // The displaced view points at the first kept array, and the key now maps to the two-grant
    // list.
    EXPECT_EQ(displaced->data(), first.data());
    EXPECT_EQ(table.size(), 1u);
    EXPECT_EQ(table.find("plugin:app|name")->size(), 2u);
}

// Keys can share one kept array; a list from elsewhere is copied, so it may go away.
TEST(GrantTable, SharesKeptStorageAndCopiesForeignLists) {
    GrantTable table;
    // One kept array can back several keys, whole or as a sub-span; both keys then see the same
    // first element.
    const auto shared = table.keep({local_grant({label("main")}), local_grant({label("main")})});
    (void)table.insert("plugin:a|one", shared.first(1));
    (void)table.insert("plugin:a|two", shared);
    EXPECT_EQ(table.find("plugin:a|one")->data(), table.find("plugin:a|two")->data());
    {
        // The vector is destroyed at the closing brace, so the read afterwards checks the table's
        // own copy.
        std::vector<CommandGrant> foreign{local_grant({label("elsewhere")})};
        (void)table.insert("plugin:a|three", foreign);
    }
    const auto three = table.find("plugin:a|three");
    ASSERT_TRUE(three.has_value());
    EXPECT_EQ((*three)[0].window_patterns[0].text(), "elsewhere");
}

// Short keys sit inside the key buffer's own storage: moving the table must not strand them.
TEST(GrantTable, MovedAndCopiedTablesKeepTheirKeys) {
    GrantTable table;
    (void)table.insert("p:a|b", std::vector<CommandGrant>{local_grant({label("main")})});
    GrantTable moved = std::move(table);
    ASSERT_TRUE(moved.find("p:a|b").has_value());
    const GrantTable copy = moved;
    EXPECT_EQ(copy[0].key, "p:a|b");
    // A copied table shares grant storage with its source, so both find the same array.
    EXPECT_EQ(copy.find("p:a|b")->data(), moved.find("p:a|b")->data());
}

// Defaults leave the denied table and both scope maps empty.
AccessAuthority authority_with(GrantTable allowed, GrantTable denied = {},
                               veneer::CommandScopes command_scopes = {},
                               veneer::GlobalScopes global_scopes = {}) {
    return AccessAuthority({}, std::move(allowed), std::move(denied), std::move(command_scopes),
                           std::move(global_scopes));
}

TEST(AccessAuthority, AdmitsWhenOneGrantOfTheKeyPasses) {
    GrantTable allowed;
    (void)allowed.insert(
        "plugin:window|show",
        std::vector<CommandGrant>{local_grant({label("main")}),
                                  remote_grant("https://ostrel.test/*", {label("main")})});
    const auto authority = authority_with(std::move(allowed));
    const auto start_page = url("veneer://localhost/index.html");
    const auto remote = url("https://ostrel.test/facturas");
    // The local start page passes the first grant, and the remote page under the pattern passes
    // the second. An unlisted command, another window label, or a default authority with no grants
    // is refused.
    EXPECT_TRUE(authority.admits("plugin:window|show", {"main", "main", &start_page, true}));
    EXPECT_TRUE(authority.admits("plugin:window|show", {"main", "main", &remote, false}));
    EXPECT_FALSE(authority.admits("plugin:window|hide", {"main", "main", &start_page, true}));
    EXPECT_FALSE(authority.admits("plugin:window|show", {"side", "side", &start_page, true}));
    EXPECT_FALSE(
        AccessAuthority().admits("plugin:window|show", {"main", "main", &start_page, true}));
}

TEST(AccessAuthority, RefusesWhenADeniedGrantPasses) {
    GrantTable allowed;
    (void)allowed.insert("plugin:fs|read", std::vector<CommandGrant>{
                                               local_grant({label("*")}),
                                               remote_grant("https://*", {label("*")}),
                                           });
    GrantTable denied;
    (void)denied.insert("plugin:fs|read", std::vector<CommandGrant>{
                                              remote_grant("https://evil.example", {label("*")})});
    const auto authority = authority_with(std::move(allowed), std::move(denied));
    const auto start_page = url("veneer://localhost/index.html");
    const auto good = url("https://ostrel.test/");
    const auto evil = url("https://evil.example/");
    EXPECT_TRUE(authority.admits("plugin:fs|read", {"w", "w", &start_page, true}));
    EXPECT_TRUE(authority.admits("plugin:fs|read", {"w", "w", &good, false}));
    EXPECT_FALSE(authority.admits("plugin:fs|read", {"w", "w", &evil, false}));
}

// Only the grants that passed contribute their command scopes.
TEST(AccessAuthority, ReportsTheScopeIdsOfThePassingGrants) {
    GrantTable allowed;
    (void)allowed.insert(
        "plugin:fs|write",
        std::vector<CommandGrant>{local_grant({label("main")}, 7),
                                  remote_grant("https://ostrel.test", {label("main")}, 8),
                                  local_grant({label("main")}), local_grant({label("main")}, 9),
                                  local_grant({label("other")}, 10)});
    const auto authority = authority_with(std::move(allowed));
    const auto start_page = url("veneer://localhost/index.html");
    // admit returns an admission that converts to bool and can list scope ids. Grant 8 fails on
    // origin, the grant without an id passes but adds nothing, and grant 10 fails on window. That
    // leaves 7 and 9, in grant order.
    const auto admission = authority.admit("plugin:fs|write", {"main", "main", &start_page, true});
    ASSERT_TRUE(admission);
    std::vector<std::uint64_t> ids;
    admission.for_each_scope_id([&](std::uint64_t id) { ids.push_back(id); });
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{7, 9}));

    const auto refused = authority.admit("plugin:fs|write", {"x", "x", &start_page, true});
    EXPECT_FALSE(refused);
    // A refused admission lists no ids, so this callback must never run.
    refused.for_each_scope_id(
        [](std::uint64_t) { ADD_FAILURE() << "a refused call has no scope"; });
}

struct Counted {
    int value;
};

TEST(AccessAuthority, ConvertsAGlobalScopeOncePerPluginAndKind) {
    veneer::GlobalScopes scopes;
    // ScopeLists holds an allow list and then a deny list of JSON objects; opener gets two allow
    // entries and fs gets one.
    scopes["opener"] = ScopeLists{{nlohmann::json{{"url", "a"}}, nlohmann::json{{"url", "b"}}}, {}};
    scopes["fs"] = ScopeLists{{nlohmann::json{{"path", "x"}}}, {}};
    const auto authority = authority_with({}, {}, {}, std::move(scopes));
    int conversions = 0;
    const auto count_allow = [&](const ScopeLists& lists) -> Result<Counted> {
        ++conversions;
        return Counted{static_cast<int>(lists.allow.size())};
    };
    // The cache starts empty: nothing is converted until it is first requested.
    EXPECT_EQ(authority.global_scope_cache().size(), 0u);
    const auto first = authority.global_scope<Counted>("opener", count_allow);
    const auto again = authority.global_scope<Counted>("opener", count_allow);
    ASSERT_TRUE(first && again);
    EXPECT_EQ(first.value()->value, 2);
    // Both results point at the same object, which shows the second request reused the cached
    // value.
    EXPECT_EQ(first.value().get(), again.value().get());
    EXPECT_EQ(conversions, 1);
    // Same kind for another plugin is that plugin's own value; a plugin without scope gets none.
    EXPECT_EQ(authority.global_scope<Counted>("fs", count_allow).value()->value, 1);
    // dialog has no global scope, yet the converter still runs on empty lists and returns 0. Its
    // result is also cached, which is why conversions reaches 3 and the cache ends up with 4
    // entries.
    EXPECT_EQ(authority.global_scope<Counted>("dialog", count_allow).value()->value, 0);
    EXPECT_EQ(conversions, 3);
    // Another kind for the same plugin converts anew.
    const auto as_text = authority.global_scope<std::string>(
        "opener",
        [](const ScopeLists& lists) -> Result<std::string> { return lists.allow[0].dump(); });
    EXPECT_EQ(*as_text.value(), R"({"url":"a"})");
    // One entry for each requested pair of plugin and result type.
    EXPECT_EQ(authority.global_scope_cache().size(), 4u);
}

TEST(AccessAuthority, KeepsNoFailedConversion) {
    const auto authority = authority_with({});
    int attempts = 0;
    const auto flaky = [&](const ScopeLists&) -> Result<Counted> {
        if (++attempts == 1) {
            // The first call fails, and that failure is not cached. The next request converts
            // again, and its success is reused, so 2 is returned twice.
            return veneer::make_error("unreadable scope");
        }
        return Counted{attempts};
    };
    const auto failed = authority.global_scope<Counted>("opener", flaky);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "unreadable scope");
    EXPECT_EQ(authority.global_scope<Counted>("opener", flaky).value()->value, 2);
    EXPECT_EQ(authority.global_scope<Counted>("opener", flaky).value()->value, 2);
}

TEST(AccessAuthority, ConvertsOnceUnderConcurrentRequests) {
    const auto authority = authority_with({});
    std::atomic<int> conversions = 0;
    // Each thread records the address it received. All addresses must be equal and the counter
    // must be 1, so concurrent first requests share one conversion.
    std::vector<const Counted*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&, i] {
            const auto value = authority.global_scope<Counted>(
                "opener",
                [&](const ScopeLists&) -> Result<Counted> { return Counted{++conversions}; });
            seen[i] = value.value().get();
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(conversions.load(), 1);
    for (const Counted* value : seen) {
        EXPECT_EQ(value, seen[0]);
    }
}

TEST(AccessAuthority, ConvertsCommandScopesById) {
    veneer::CommandScopes scopes;
    scopes[4] = ScopeLists{{nlohmann::json{{"path", "$HOME/*"}}}, {}};
    const auto authority = authority_with({}, {}, std::move(scopes));
    // One cache for each configured command scope id.
    EXPECT_EQ(authority.command_scope_caches(), 1u);
    int conversions = 0;
    const auto convert = [&](const ScopeLists& lists) -> Result<Counted> {
        ++conversions;
        return Counted{static_cast<int>(lists.allow.size())};
    };
    EXPECT_EQ(authority.command_scope<Counted>(4, convert).value()->value, 1);
    EXPECT_EQ(authority.command_scope<Counted>(4, convert).value()->value, 1);
    EXPECT_EQ(conversions, 1);
    // An id with no configured scope gives an error, unlike a global scope for an absent plugin,
    // which converts empty lists.
    EXPECT_FALSE(authority.command_scope<Counted>(5, convert));
}

// A moved authority keeps its grants and its already converted scopes.
TEST(AccessAuthority, MovesWithItsTablesAndCache) {
    GrantTable allowed;
    (void)allowed.insert("plugin:app|name",
                         std::vector<CommandGrant>{local_grant({label("main")})});
    auto authority = authority_with(std::move(allowed));
    const auto converted = authority.global_scope<Counted>(
        "opener", [](const ScopeLists&) -> Result<Counted> { return Counted{1}; });
    const AccessAuthority moved = std::move(authority);
    const auto page = url("veneer://localhost/index.html");
    EXPECT_TRUE(moved.admits("plugin:app|name", {"main", "main", &page, true}));
    const auto kept = moved.global_scope<Counted>(
        "opener", [](const ScopeLists&) -> Result<Counted> { return Counted{2}; });
    // The moved authority returns the object converted before the move, and the converter given
    // here is not run.
    EXPECT_EQ(kept.value().get(), converted.value().get());
}

// Builds opener scope lists in which each entry is an object holding one url string.
ScopeLists url_scope(std::vector<const char*> allow, std::vector<const char*> deny = {}) {
    ScopeLists lists;
    for (const char* url : allow)
        lists.allow.push_back({{"url", url}});
    for (const char* url : deny)
        lists.deny.push_back({{"url", url}});
    return lists;
}

TEST(OpenerScope, AllowsWhatAnAllowGlobMatchesAndNoDenyGlobDoes) {
    const auto scope =
        veneer::OpenerScope::read(url_scope({"https://*", "mailto:*"}, {"https://evil.example/*"}));
    ASSERT_TRUE(scope);
    EXPECT_TRUE(scope.value().allows("https://ostrel.test/a"));
    EXPECT_TRUE(scope.value().allows("mailto:a@b.c"));
    EXPECT_FALSE(scope.value().allows("https://evil.example/x"));
    EXPECT_FALSE(scope.value().allows("http://ostrel.test/"));
    EXPECT_FALSE(scope.value().allows(" https://ostrel.test/"));
}

TEST(OpenerScope, RefusesObjectsItCannotRead) {
    // Each object is unreadable: a wrong key, a non-string url, something that is not an object,
    // or a glob that does not compile. Any one of them, in either list, fails the whole read.
    for (const nlohmann::json& object :
         {nlohmann::json{{"path", "x"}}, nlohmann::json{{"url", 3}}, nlohmann::json("https://*"),
          nlohmann::json{{"url", "https://[*"}}}) {
        ScopeLists lists;
        lists.allow.push_back(object);
        EXPECT_FALSE(veneer::OpenerScope::read(lists)) << object.dump();
        ScopeLists denying;
        denying.deny.push_back(object);
        EXPECT_FALSE(veneer::OpenerScope::read(denying)) << object.dump();
    }
}

TEST(OpenerScope, IsReadOnceThroughTheAuthority) {
    veneer::GlobalScopes scopes;
    scopes["opener"] = url_scope({"tel:*"});
    const auto authority = authority_with({}, {}, {}, std::move(scopes));
    EXPECT_EQ(authority.global_scope_cache().size(), 0u);
    // opener_allows reads the opener scope through the authority's cache, so two calls leave a
    // single cache entry.
    EXPECT_TRUE(veneer::opener_allows(authority, "tel:+34600000000"));
    EXPECT_FALSE(veneer::opener_allows(authority, "sms:+34600000000"));
    EXPECT_EQ(authority.global_scope_cache().size(), 1u);
    EXPECT_EQ(veneer::opener_scope(authority).value().get(),
              veneer::opener_scope(authority).value().get());
}

TEST(OpenerScope, AllowsNothingWhenUnreadableOrAbsent) {
    veneer::GlobalScopes scopes;
    scopes["opener"] = ScopeLists{{nlohmann::json{{"href", "https://*"}}}, {}};
    const auto unreadable = authority_with({}, {}, {}, std::move(scopes));
    // A scope with an unreadable entry gives an error, and opener_allows then refuses every URL.
    // An authority with no opener scope refuses too.
    EXPECT_FALSE(veneer::opener_scope(unreadable));
    EXPECT_FALSE(veneer::opener_allows(unreadable, "https://ostrel.test/"));
    EXPECT_FALSE(veneer::opener_allows(authority_with({}), "https://ostrel.test/"));
}

}  // namespace
