/*
 * Checks that veneer::language_tags turns the locale names GLib lists, most preferred first, into
 * hyphenated language tags in the same order. Each row gives a label, the raw names and the
 * expected tags. Codesets and modifiers are dropped, the region is joined with a hyphen and
 * repeats collapse. C, POSIX, null, empty and malformed names yield nothing.
 */
#include "languages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct LanguageCase {
    const char* what;
    // Gtest prints the label with a failure, so a failing row can be found by its situation rather
    // than by its index.
    std::vector<const char*> names;  // as g_get_language_names() gives them
    std::vector<std::string> tags;
};

class LanguageTags : public testing::TestWithParam<LanguageCase> {};

TEST_P(LanguageTags, FollowTheDesktopsOrder) {
    const auto& c = GetParam();
    EXPECT_EQ(veneer::language_tags(c.names), c.tags) << c.what;
}

// "abcdefghi" is refused for its nine letters, while "ES" keeps its case. A name whose tag was
// already emitted adds nothing: es_ES after es_ES.UTF-8 gives no second "es-ES".
INSTANTIATE_TEST_SUITE_P(
    Cases, LanguageTags,
    testing::Values(
        LanguageCase{
            "LANG=es_ES.UTF-8", {"es_ES.UTF-8", "es_ES", "es.UTF-8", "es", "C"}, {"es-ES", "es"}},
        LanguageCase{"LANGUAGE=es_ES:es", {"es_ES", "es", "C"}, {"es-ES", "es"}},
        LanguageCase{"LANGUAGE=fr:en_GB", {"fr", "en_GB", "en", "C"}, {"fr", "en-GB", "en"}},
        LanguageCase{
            "modifier", {"ca_ES@valencia", "ca_ES", "ca@valencia", "ca", "C"}, {"ca-ES", "ca"}},
        LanguageCase{"codeset and modifier",
                     {"de_DE.ISO-8859-15@euro", "de_DE", "de", "C"},
                     {"de-DE", "de"}},
        LanguageCase{
            "numeric region", {"es_419.UTF-8", "es_419", "es.UTF-8", "es", "C"}, {"es-419", "es"}},
        LanguageCase{"case kept", {"ES", "C"}, {"ES"}},
        LanguageCase{"only C", {"C.UTF-8", "C"}, {}}, LanguageCase{"POSIX", {"POSIX", "C"}, {}},
        LanguageCase{"C with a modifier", {"C@x", "C"}, {}},
        LanguageCase{"empty name", {"", "C"}, {}},
        LanguageCase{"no language", {"../../etc", "es", "C"}, {"es"}},
        LanguageCase{"spaces and quotes", {"es ES", "en\"", "en", "C"}, {"en"}},
        LanguageCase{"dangling separator", {"es_", "_ES", "es__ES", "es", "C"}, {"es"}},
        LanguageCase{"over-long part", {"abcdefghi", "pt_BR", "C"}, {"pt-BR"}},
        LanguageCase{"null entry skipped", {nullptr, "it", "C"}, {"it"}},
        LanguageCase{"nothing", {}, {}}));

}  // namespace
