// The policy header of a served page, the style nonce and its placeholder.
#include "veneer/csp.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "context.hpp"

namespace {

using veneer::CspHashKind;

// The same text as the "ostrel.es" row of the config tests.
constexpr std::string_view start_page_policy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; connect-src "
    "https://www.ostrel.es; img-src 'self' data:; object-src 'none'; base-uri 'none'";

constexpr veneer::CspHashEntry global_hashes[] = {{CspHashKind::script, "'sha256-G'"}};
constexpr veneer::CspHashEntry page_hashes[] = {{CspHashKind::style, "'sha256-S'"},
                                                {CspHashKind::script, "'sha256-P'"}};
// The global entries come first, then the page's own. The short fake sources make the order
// visible in the expected headers.
const veneer::PageHashList hashes(global_hashes, page_hashes);

// script-src gains the global hash and then the page's. style-src gains the nonce before the style
// hash. Every other directive stays exactly as written.
TEST(CspHeader, ExtendsScriptAndStyleSourcesOfTheStartPagePolicy) {
    EXPECT_EQ(veneer::csp_header(start_page_policy, hashes, "N0nce=="),
              "default-src 'self'; script-src 'self' 'sha256-G' 'sha256-P'; style-src 'self' "
              "'unsafe-inline' 'nonce-N0nce==' 'sha256-S'; connect-src https://www.ostrel.es; "
              "img-src 'self' data:; object-src 'none'; base-uri 'none'");
}

// Every case uses the nonce "N", so a style-src directive always gains 'nonce-N' before its hash.
TEST(CspHeader, PolicyShapes) {
    const struct {
        std::string_view policy;
        std::string_view header;
    } cases[] = {
        // Missing directives are not added, not even when only default-src would cover them.
        {"default-src 'self'; img-src data:", "default-src 'self'; img-src data:"},
        {"script-src 'self'", "script-src 'self' 'sha256-G' 'sha256-P'"},
        {"style-src 'self'", "style-src 'self' 'nonce-N' 'sha256-S'"},
        {"script-src", "script-src 'sha256-G' 'sha256-P'"},
        // Only the whole name counts.
        {"script-src-elem 'self'; style-src-attr 'none'",
         "script-src-elem 'self'; style-src-attr 'none'"},
        // Names are case-insensitive to the web view and keep their spelling.
        {"Script-Src 'self'", "Script-Src 'self' 'sha256-G' 'sha256-P'"},
        // Separators are normalised to "; "; empty directives and a trailing ";" disappear.
        {"  style-src 'self' ;;script-src\t'self';",
         "style-src 'self' 'nonce-N' 'sha256-S'; "
         "script-src\t'self' 'sha256-G' 'sha256-P'"},
        {"", ""},
        {" ; ", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(veneer::csp_header(c.policy, hashes, "N"), c.header) << c.policy;
    }
}

// With both lists empty, script-src is unchanged, but style-src still receives the nonce.
TEST(CspHeader, WithoutHashesStyleStillGetsTheNonce) {
    const veneer::PageHashList none({}, {});
    EXPECT_EQ(veneer::csp_header("script-src 'self'; style-src 'self'", none, "N"),
              "script-src 'self'; style-src 'self' 'nonce-N'");
}

// With disabled set, even the policy's spacing and separators come back untouched.
TEST(CspHeader, DisabledModificationLeavesThePolicyAsConfigured) {
    EXPECT_EQ(veneer::csp_header(start_page_policy, hashes, "N",
                                 {.disabled = true, .disabled_directives = {}}),
              start_page_policy);
}

// Directive names in the list match without regard to case, so "SCRIPT-SRC" exempts script-src.
// Naming a directive the policy lacks, such as img-src, changes nothing.
TEST(CspHeader, DisabledDirectivesAloneAreLeftAsConfigured) {
    const struct {
        std::vector<std::string> disabled;
        std::string_view header;
    } cases[] = {
        {{"style-src"}, "script-src 'self' 'sha256-G' 'sha256-P'; style-src 'self'"},
        {{"SCRIPT-SRC"}, "script-src 'self'; style-src 'self' 'nonce-N' 'sha256-S'"},
        {{"script-src", "style-src"}, "script-src 'self'; style-src 'self'"},
        {{"img-src"},
         "script-src 'self' 'sha256-G' 'sha256-P'; style-src 'self' 'nonce-N' "
         "'sha256-S'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(veneer::csp_header("script-src 'self'; style-src 'self'", hashes, "N",
                                     {.disabled = false, .disabled_directives = c.disabled}),
                  c.header)
            << c.disabled.front();
    }
}

TEST(CspModification, FollowsTheConfiguredFlagOrList) {
    veneer::SecurityConfig security;
    // A default SecurityConfig disables nothing. Assigning true sets the flag, while assigning a
    // list leaves the flag false and carries the list over.
    EXPECT_FALSE(veneer::csp_modification(security).disabled);
    EXPECT_TRUE(veneer::csp_modification(security).disabled_directives.empty());

    security.disable_csp_modification = true;
    EXPECT_TRUE(veneer::csp_modification(security).disabled);

    security.disable_csp_modification = std::vector<std::string>{"style-src"};
    const veneer::CspModification listed = veneer::csp_modification(security);
    EXPECT_FALSE(listed.disabled);
    ASSERT_EQ(listed.disabled_directives.size(), 1u);
    EXPECT_EQ(listed.disabled_directives[0], "style-src");
}

TEST(StyleNonce, IsSixteenRandomBytesInBase64AndFreshEachTime) {
    std::set<std::string> seen;
    for (int i = 0; i < 32; ++i) {
        const std::string nonce = veneer::make_style_nonce();
        // 16 bytes encode as six four-character groups, which is 24 characters including the
        // padding.
        EXPECT_EQ(nonce.size(), 24u);
        gsize size = 0;
        // The decoded bytes are kept only for their length and so that g_free releases them.
        std::unique_ptr<guchar, decltype(&g_free)> decoded(g_base64_decode(nonce.c_str(), &size),
                                                           &g_free);
        EXPECT_EQ(size, 16u);
        // All 32 draws must differ from each other.
        EXPECT_TRUE(seen.insert(nonce).second) << "repeated nonce " << nonce;
    }
}

TEST(StyleNonce, ReplacesEveryPlaceholder) {
    const std::string p(veneer::style_nonce_placeholder);
    const struct {
        std::string html;
        std::string_view nonce;
        std::string expected;
    } cases[] = {
        {"", "N", ""},
        {"<style nonce=\"x\">", "N", "<style nonce=\"x\">"},
        {p, "N", "N"},
        {"a" + p + "b" + p + p + "c", "N", "aNbNNc"},
        {p.substr(1) + p.substr(0, p.size() - 1), "N", p.substr(1) + p.substr(0, p.size() - 1)},
        // A nonce is never searched again, whatever it holds.
        {p + p, p, p + p},
    };
    for (const auto& c : cases) {
        std::string html = c.html;
        veneer::replace_style_nonce(html, c.nonce);
        EXPECT_EQ(html, c.expected) << c.html;
    }
}

// The stored page is rendered twice with fresh nonces. Each render must lose every placeholder and
// gain a nonce="…" attribute, and the header built for the same page must carry that render's
// 'nonce-…'. The two renders must differ.
TEST(StyleNonce, EachServedStartPageCarriesItsOwnNonceInPageAndHeader) {
    const veneer::EmbeddedAssetTable table = ostrel::embedded_asset_table();
    const std::optional<std::vector<std::uint8_t>> stored = table.lookup("/index.html");
    ASSERT_TRUE(stored.has_value());
    const std::string page(stored->begin(), stored->end());
    ASSERT_NE(page.find(veneer::style_nonce_placeholder), std::string::npos);

    std::string served[2];
    std::string nonces[2];
    for (int i = 0; i < 2; ++i) {
        nonces[i] = veneer::make_style_nonce();
        served[i] = page;
        veneer::replace_style_nonce(served[i], nonces[i]);
        EXPECT_EQ(served[i].find(veneer::style_nonce_placeholder), std::string::npos);
        EXPECT_NE(served[i].find("nonce=\"" + nonces[i] + "\""), std::string::npos);
        const std::string header =
            veneer::csp_header(start_page_policy, table.hashes_for_page("/index.html"), nonces[i]);
        EXPECT_NE(header.find("'nonce-" + nonces[i] + "'"), std::string::npos) << header;
    }
    EXPECT_NE(nonces[0], nonces[1]);
    EXPECT_NE(served[0], served[1]);
}

}  // namespace
