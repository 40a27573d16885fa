/*
 * Checks Glob::compile and Glob::matches. A table of pattern and text pairs fixes the meaning of
 * '*', '?', bracket sets and literal characters, including multi-byte characters and stray UTF-8
 * bytes. Malformed brackets must fail with the pattern quoted in the message. For ASCII patterns
 * without backslashes, every answer is compared with fnmatch(3) called with no flags.
 */
#include "veneer/glob.hpp"

#include <fnmatch.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using veneer::Glob;

struct GlobCase {
    const char* pattern;
    const char* text;
    bool matches;
};

class GlobMatch : public testing::TestWithParam<GlobCase> {};

// Each row is compiled first, so a pattern that fails to compile reports its compile error rather
// than a wrong match.
TEST_P(GlobMatch, MatchesWholeTextOnly) {
    const auto& [pattern, text, expected] = GetParam();
    const auto glob = Glob::compile(pattern);
    ASSERT_TRUE(glob) << glob.error().message;
    EXPECT_EQ(glob->matches(text), expected) << pattern << " vs " << text;
}

// Matching always covers the whole text. '*' and '?' both cross '/', '?' takes one whole
// multi-byte character, a ']' right after '[' or '[!' is a member, a trailing '-' is literal, and
// backslashes and braces are ordinary characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, GlobMatch,
    testing::Values(
        // Plain text: the whole label, exactly, case-sensitively.
        GlobCase{"main", "main", true}, GlobCase{"main", "Main", false},
        GlobCase{"main", "main2", false}, GlobCase{"main", "mai", false},
        GlobCase{"main", "", false}, GlobCase{"", "", true}, GlobCase{"", "x", false},
        // "*" is any run, empty included, and crosses "/".
        GlobCase{"*", "", true}, GlobCase{"*", "a/b/c", true},
        GlobCase{"https://*", "https://example.com/a/b?c#d", true},
        GlobCase{"https://*", "http://example.com", false}, GlobCase{"https://*", "https://", true},
        GlobCase{"mailto:*", "MAILTO:x", false}, GlobCase{"a*b*c", "abc", true},
        GlobCase{"a*b*c", "aXbYbZc", true}, GlobCase{"a*b*c", "aXbYc!", false},
        GlobCase{"*a*a*a*b", "aaaaaaaaaaaaaaaaaaaa", false}, GlobCase{"**", "anything", true},
        GlobCase{"*.", ".", true},
        // "?" is exactly one character, a multi-byte one included.
        GlobCase{"?", "", false}, GlobCase{"?", "a", true}, GlobCase{"?", "ab", false},
        GlobCase{"?", "é", true}, GlobCase{"??", "é", false}, GlobCase{"a?c", "a/c", true},
        GlobCase{"*?", "", false}, GlobCase{"*?", "ñ", true},
        // Bracket expressions.
        GlobCase{"[abc]", "b", true}, GlobCase{"[abc]", "d", false}, GlobCase{"[a-c]x", "cx", true},
        GlobCase{"[a-c]x", "dx", false}, GlobCase{"[!a-c]", "d", true},
        GlobCase{"[!a-c]", "b", false}, GlobCase{"[]]", "]", true}, GlobCase{"[!]]", "]", false},
        GlobCase{"[!]]", "a", true}, GlobCase{"[a-]", "-", true}, GlobCase{"[*?]", "*", true},
        GlobCase{"[*?]", "a", false}, GlobCase{"[é-ë]", "ê", true}, GlobCase{"[é-ë]", "e", false},
        GlobCase{"[!a]", "é", true},
        // No other character is special.
        GlobCase{"a\\b", "a\\b", true}, GlobCase{"a\\*", "a\\xyz", true},
        GlobCase{".hidden", ".hidden", true}, GlobCase{"{a,b}", "a", false},
        GlobCase{"{a,b}", "{a,b}", true}));

// Each pattern has an unclosed bracket, an empty or only-negated set (a first ']' counts as a
// member, not a close) or a range written backwards, and the message must quote it.
TEST(Glob, RejectsMalformedBrackets) {
    for (const char* pattern : {"[", "[abc", "a[", "[]", "[!]", "[z-a]", "x[!"}) {
        const auto glob = Glob::compile(pattern);
        ASSERT_FALSE(glob) << pattern;
        EXPECT_NE(glob.error().message.find(pattern), std::string::npos) << glob.error().message;
    }
}

// text() returns the pattern as it was given to compile.
TEST(Glob, KeepsItsSourceText) {
    const auto glob = Glob::compile("[a-z]*.txt");
    ASSERT_TRUE(glob);
    EXPECT_EQ(glob->text(), "[a-z]*.txt");
}

// A stray byte of broken UTF-8 is one character: "?" takes it, and it equals only itself.
TEST(Glob, TreatsStrayBytesAsSingleCharacters) {
    const auto any = Glob::compile("a?b");
    ASSERT_TRUE(any);
    // The literal is split in two because "\xC3b" would read the 'b' as another hex digit of the
    // escape.
    EXPECT_TRUE(
        any->matches("a\xC3"
                     "b"));
    // A lone byte inside brackets is a member by itself.
    const auto set = Glob::compile("[\xE9]");
    ASSERT_TRUE(set);
    EXPECT_TRUE(set->matches("\xE9"));
    EXPECT_FALSE(set->matches("é"));  // U+00E9 encoded, not the byte 0xE9
}

// For ASCII patterns without backslashes, the answers are those of fnmatch(3) without flags.
TEST(Glob, AgreesWithFnmatchOnAsciiPatterns) {
    // Covers stars, question marks, sets, negated sets, a leading ']' and a trailing '-' in a set;
    // none has a backslash, which fnmatch without flags takes as an escape while Glob takes it
    // literally.
    const std::vector<std::string> patterns = {
        "*",      "?",     "a*",    "*a",  "*a*", "a?b", "[ab]*", "[!ab]?", "*[0-9]",
        "a*b?c*", "[]a]*", "[a-]?", "*.*", "??*", "*/*", "[!/]*", "x[*]y",
    };
    const std::vector<std::string> texts = {
        "",  "a", "b",  "ab",  "ba", "a/b", "abc", "aXbYc", "a]",  "]a",
        "-", "9", "x9", "a.b", "..", "/",   "x*y", "xay",   "aab", "bbbbbbbbbbbbba",
    };
    for (const auto& pattern : patterns) {
        const auto glob = Glob::compile(pattern);
        ASSERT_TRUE(glob) << pattern;
        for (const auto& text : texts) {
            // fnmatch returns 0 on a match. Without flags it also lets '*' and '?' match '/' and a
            // leading '.', which is why its answers can be compared with Glob's directly.
            EXPECT_EQ(glob->matches(text), fnmatch(pattern.c_str(), text.c_str(), 0) == 0)
                << "pattern " << pattern << " text " << text;
        }
    }
}

}  // namespace
