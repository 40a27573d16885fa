// The finished application context record, as build_application_context hands it over.
#include "context.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "csp_source.hpp"
#include "veneer/context.hpp"

namespace {

using veneer::ApplicationContext;

// The inline script of the page that the boxed table serves, as text.
std::string served_script(const ApplicationContext& context) {
    // Returns the text between the first "<script>" and the first "</script>", or an empty string
    // when the page or either tag is missing.
    const auto page = context.asset_table->lookup("/index.html");
    if (!page)
        return "";
    const std::string_view text(reinterpret_cast<const char*>(page->data()), page->size());
    const std::size_t open = text.find("<script>");
    const std::size_t close = text.find("</script>");
    if (open == std::string_view::npos || close == std::string_view::npos)
        return "";
    // 8 is the length of "<script>", so the substring starts just after the opening tag.
    return std::string(text.substr(open + 8, close - open - 8));
}

// An empty script fails this check, so a page with no inline script cannot pass. The hash must be
// the page's only one, of script kind, equal to the tests' own SHA-256 of the served script, and
// the table must store exactly one file.
bool serves_the_start_page_with_its_script_hash(const ApplicationContext& context) {
    if (!context.asset_table)
        return false;
    const veneer::PageHashList hashes = context.asset_table->hashes_for_page("/index.html");
    const std::string script = served_script(context);
    return !script.empty() && hashes.size() == 1 && hashes[0].kind == veneer::CspHashKind::script &&
           hashes[0].source == sha256_source(script) &&
           context.asset_table->list_stored().size() == 1;
}

bool has_the_default_window_icon(const ApplicationContext& context) {
    const auto& icon = context.default_window_icon;
    return icon && icon->width == 32 && icon->height == 32 && icon->rgba.size() == 32 * 32 * 4;
}

// Each expectation is a named predicate. The loop reports every failing one by name instead of
// stopping at the first.
TEST(ApplicationContext, TheFinishedRecordHoldsWhatTheShellIsGiven) {
    const ApplicationContext context =
        ostrel::build_application_context(ostrel::embedded_asset_table());
    struct Expectation {
        const char* what;
        std::function<bool(const ApplicationContext&)> holds;
    };
    const Expectation expectations[] = {
        {"the default window icon, 32 x 32", has_the_default_window_icon},
        {"no application icon", [](const auto& c) { return !c.app_icon.has_value(); }},
        {"no global page scripts", [](const auto& c) { return !c.global_api_scripts.has_value(); }},
        {"the plain bridge pattern",
         [](const auto& c) { return c.pattern == veneer::BridgePattern::plain; }},
        {"\"/index.html\" through the boxed table, with its script hash",
         serves_the_start_page_with_its_script_hash},
        {"14 manifests", [](const auto& c) { return c.authority.catalogue().size() == 14; }},
        {"106 allowed keys",
         [](const auto& c) { return c.authority.allowed_table().size() == 106; }},
        {"an empty denied table", [](const auto& c) { return c.authority.denied_table().empty(); }},
        {"no command scope", [](const auto& c) { return c.authority.command_scopes().empty(); }},
        {"one global scope, the opener's",
         [](const auto& c) {
             const auto& scopes = c.authority.global_scopes();
             // begin()->first is the key of the single scope entry.
             return scopes.size() == 1 && scopes.begin()->first == "opener";
         }},
    };
    for (const Expectation& expectation : expectations) {
        EXPECT_TRUE(expectation.holds(context)) << expectation.what;
    }
}

}  // namespace
